/*
 * Opens a blocking hiredis connection, over TCP or a Unix socket, and authenticates it when the
 * client carries a password. It then pattern-subscribes to every device outbox and loops forever,
 * handing each message's device id and payload to a callback. Connections and replies sit in
 * unique_ptrs bound to hiredis' own free functions, so every return path releases them. Failures
 * come back as text, never as exceptions.
 */
#include "v1/device_outboxes.h"

#include <hiredis/hiredis.h>

#include <memory>
#include <variant>

#include "v1/consts.h"

namespace v1 {
namespace {

using Connection = std::unique_ptr<redisContext, decltype(&redisFree)>;
using Reply = std::unique_ptr<redisReply, decltype(&freeReplyObject)>;

// This wraps a reply from redisCommand or redisGetReply so that freeReplyObject runs when it goes
// out of scope. A null pointer gives an empty Reply, which callers test before use.
Reply take_reply(void* reply) { return Reply(static_cast<redisReply*>(reply), freeReplyObject); }

// The reply's length is used rather than a terminator, so a payload containing zero bytes comes
// through whole.
std::string_view text(const redisReply* reply) { return {reply->str, reply->len}; }

const std::string& outbox_prefix() {
  static const std::string prefix = std::string(consts::redis_keys::DEVICE_TUNNEL_OUTBOX) + ":";
  return prefix;
}

// An open, authenticated connection, or why there is none.
std::variant<Connection, std::string> connect(const RedisClient& redis) {
  // The connect timeout is whole seconds only. An empty socket_path selects TCP to host and port;
  // any other value selects the Unix socket.
  const timeval timeout{RedisClient::timeout.count(), 0};
  Connection connection(redis.socket_path.empty()
                            ? redisConnectWithTimeout(redis.host.c_str(), redis.port, timeout)
                            : redisConnectUnixWithTimeout(redis.socket_path.c_str(), timeout),
                        redisFree);
  if (connection == nullptr) return std::string("cannot allocate a Redis connection");
  if (connection->err != 0) return std::string(connection->errstr);
  // With a username, AUTH is sent with both username and password; otherwise it is sent with the
  // password alone. The %b format passes explicit lengths, so the values are sent byte for byte.
  if (redis.password) {
    Reply reply = take_reply(
        redis.username ? redisCommand(connection.get(), "AUTH %b %b", redis.username->data(),
                                      redis.username->size(), redis.password->data(),
                                      redis.password->size())
                       : redisCommand(connection.get(), "AUTH %b", redis.password->data(),
                                      redis.password->size()));
    // A null reply means the exchange itself failed, so the reason is read from the connection,
    // not from a reply.
    if (reply == nullptr) return std::string(connection->errstr);
    if (reply->type == REDIS_REPLY_ERROR) return std::string(text(reply.get()));
  }
  return connection;
}

}  // namespace

const std::string& device_outbox_pattern() {
  static const std::string pattern = outbox_prefix() + "*";
  return pattern;
}

std::string follow_device_outboxes(
    const RedisClient& redis, const std::function<void()>& subscribed,
    const std::function<void(std::string_view device_id, std::string_view payload)>& deliver) {
  auto connected = connect(redis);
  // On a connect or AUTH failure the text returns here, before any subscription, so `subscribed`
  // is never called.
  if (auto* error = std::get_if<std::string>(&connected)) return *error;
  // The context stays owned by `connected` until the function returns.
  redisContext* connection = std::get<Connection>(connected).get();

  const Reply subscription = take_reply(
      redisCommand(connection, "PSUBSCRIBE %s", device_outbox_pattern().c_str()));
  if (subscription == nullptr) return connection->errstr;
  if (subscription->type == REDIS_REPLY_ERROR) return std::string(text(subscription.get()));
  subscribed();
  // Notifications may be hours apart.
  redisSetTimeout(connection, timeval{0, 0});
  for (;;) {
    void* raw = nullptr;
    // Any read failure ends the loop for good. The caller gets the context's error text and must
    // call again to resume following.
    if (redisGetReply(connection, &raw) != REDIS_OK) return connection->errstr;
    const Reply reply = take_reply(raw);
    // ["pmessage", pattern, channel, payload]
    if (reply->type == REDIS_REPLY_ARRAY && reply->elements == 4 &&
        text(reply->element[0]) == "pmessage") {
      // Element 2 is the channel, for example "d:tunnelOutbox:42". Dropping the 15-character
      // prefix leaves "42" as the device id. The subscribe confirmation and any other reply shape
      // fail the checks above and are skipped.
      deliver(text(reply->element[2]).substr(outbox_prefix().size()), text(reply->element[3]));
    }
  }
}

}  // namespace v1
