#include "v1/redis_client.h"

#include <hiredis/hiredis.h>
#include <uriparser/Uri.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <climits>
#include <initializer_list>
#include <memory>
#include <vector>

namespace v1 {
namespace {

std::string_view text_of(const UriTextRangeA& range) {
  if (range.first == nullptr) return {};
  return {range.first, static_cast<size_t>(range.afterLast - range.first)};
}

// The path after its leading slash, as written (still escaped).
// The path's segments joined by '/'. They are joined, not measured between the
// first and the last: an empty segment points at uriparser's own empty
// string, not into the URL.
std::string path_of(const UriUriA& uri) {
  std::string path;
  for (const UriPathSegmentA* segment = uri.pathHead; segment != nullptr; segment = segment->next) {
    if (segment != uri.pathHead) path += '/';
    path.append(segment->text.first, segment->text.afterLast);
  }
  return path;
}

std::string percent_decoded(std::string_view escaped, bool plus_is_space) {
  std::string text(escaped);
  const char* end = uriUnescapeInPlaceExA(text.data(), plus_is_space ? URI_TRUE : URI_FALSE,
                                          URI_BR_DONT_TOUCH);
  text.resize(end - text.data());
  return text;
}

template <class Number>
std::optional<Number> number_of(std::string_view text, Number min, Number max) {
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < min ||
      value > max) {
    return std::nullopt;
  }
  return value;
}

std::optional<std::string> non_empty(std::string text) {
  if (text.empty()) return std::nullopt;
  return text;
}

struct QueryParam {
  std::string key;
  std::string value;
  std::string_view escaped_value;  // within the URL
};

// Form-encoded query parameters, in order, decoded.
std::vector<QueryParam> query_params(std::string_view query) {
  std::vector<QueryParam> params;
  while (!query.empty()) {
    const std::string_view pair = query.substr(0, query.find('&'));
    query.remove_prefix(std::min(query.size(), pair.size() + 1));
    const size_t equals = pair.find('=');
    const std::string_view value = equals == pair.npos ? pair.substr(pair.size()) : pair.substr(equals + 1);
    params.push_back({percent_decoded(pair.substr(0, equals), true), percent_decoded(value, true), value});
  }
  return params;
}

bool is_password_param(const QueryParam& param) {
  return param.key == "pass" || param.key == "password";
}

// The escaped password of `user:password` userinfo, empty when there is none.
std::string_view userinfo_password(const UriUriA& uri) {
  const std::string_view userinfo = text_of(uri.userInfo);
  const size_t colon = userinfo.find(':');
  return colon == userinfo.npos ? userinfo.substr(userinfo.size()) : userinfo.substr(colon + 1);
}

// redis://[user][:password]@host[:port][/db]
std::optional<std::string> read_tcp_url(const UriUriA& uri, RedisClient& client) {
  client.host = text_of(uri.hostText);
  if (client.host.empty()) return "the Redis URL names no host";
  if (const std::string_view port = text_of(uri.portText); !port.empty()) {
    const auto number = number_of(port, 1, 65535);
    if (!number) return "invalid port in the Redis URL: " + std::string(port);
    client.port = *number;
  }
  if (const std::string db = path_of(uri); !db.empty()) {
    client.db = number_of(db, 0L, LONG_MAX);
    if (!client.db) return "invalid database number in the Redis URL: " + std::string(db);
  }
  const std::string_view userinfo = text_of(uri.userInfo);
  client.username = non_empty(percent_decoded(userinfo.substr(0, userinfo.find(':')), false));
  client.password = non_empty(percent_decoded(userinfo_password(uri), false));
  return std::nullopt;
}

// redis+unix:///path/to/socket?db=N&user=U&pass=P, also unix:/path/to/socket
std::optional<std::string> read_socket_url(const UriUriA& uri, RedisClient& client) {
  if (!text_of(uri.hostText).empty()) {
    return "a Redis socket URL names no host: write redis+unix:///path/to/socket";
  }
  if (path_of(uri).empty() || (uri.hostText.first == nullptr && !uri.absolutePath)) {
    return "the Redis URL names no absolute socket path";
  }
  client.socket_path = "/" + percent_decoded(path_of(uri), false);
  for (const QueryParam& param : query_params(text_of(uri.query))) {
    if (param.key == "db") {
      client.db = number_of(param.value, 0L, LONG_MAX);
      if (!client.db) return "invalid database number in the Redis URL: " + param.value;
    } else if (param.key == "user") {
      client.username = non_empty(param.value);
    } else if (is_password_param(param)) {
      client.password = non_empty(param.value);
    }
  }
  return std::nullopt;
}

// `url` with every password in it (userinfo or pass=/password=) replaced.
std::string masked(std::string_view url, const UriUriA& uri) {
  std::vector<std::string_view> secrets{userinfo_password(uri)};
  for (const QueryParam& param : query_params(text_of(uri.query))) {
    if (is_password_param(param)) secrets.push_back(param.escaped_value);
  }
  std::string result;
  const char* copied_to = url.data();
  for (const std::string_view secret : secrets) {
    if (secret.empty()) continue;
    result.append(copied_to, secret.data());
    result += "****";
    copied_to = secret.data() + secret.size();
  }
  result.append(copied_to, url.data() + url.size());
  return result;
}

std::string lowercase(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

using Context = std::unique_ptr<redisContext, decltype(&redisFree)>;
using Reply = std::unique_ptr<redisReply, decltype(&freeReplyObject)>;

std::string io_error(const redisContext& context) {
  // A read that outlives the socket's timeout fails with EAGAIN.
  if (context.err == REDIS_ERR_IO && (errno == EAGAIN || errno == EWOULDBLOCK)) {
    return "no reply within the time-out";
  }
  return context.errstr;
}

bool is_ok(const redisReply& reply) {
  return reply.type == REDIS_REPLY_STATUS && std::string_view(reply.str, reply.len) == "OK";
}

bool is_subscriber_count(const redisReply& reply) {
  return reply.type == REDIS_REPLY_INTEGER && reply.integer >= INT32_MIN && reply.integer <= INT32_MAX;
}

// Sends one command (binary-safe arguments) and checks its reply: nothing
// when `expected` holds for it, else the error's text.
std::optional<std::string> exchange(redisContext& context, std::initializer_list<std::string_view> args,
                                    bool (*expected)(const redisReply&)) {
  std::vector<const char*> argv;
  std::vector<size_t> lengths;
  for (const std::string_view arg : args) {
    argv.push_back(arg.data());
    lengths.push_back(arg.size());
  }
  const std::string command(*args.begin());
  Reply reply(static_cast<redisReply*>(redisCommandArgv(&context, static_cast<int>(argv.size()),
                                                        argv.data(), lengths.data())),
              freeReplyObject);
  if (reply == nullptr) return command + " failed: " + io_error(context);
  if (reply->type == REDIS_REPLY_ERROR) return command + " failed: " + std::string(reply->str, reply->len);
  if (!expected(*reply)) return "unexpected reply to " + command;
  return std::nullopt;
}

}  // namespace

std::variant<RedisClient, std::string> RedisClient::from_url(std::string_view url) {
  const std::string text(url);
  UriUriA uri;
  const char* error_at = nullptr;
  if (uriParseSingleUriExA(&uri, text.data(), text.data() + text.size(), &error_at) != URI_SUCCESS) {
    return "the Redis URL is not a valid URL (error at character " +
           std::to_string(error_at - text.data() + 1) + ")";
  }
  const std::unique_ptr<UriUriA, decltype(&uriFreeUriMembersA)> free_uri(&uri, uriFreeUriMembersA);

  const std::string scheme = lowercase(text_of(uri.scheme));
  RedisClient client;
  std::optional<std::string> error;
  if (scheme == "redis") {
    error = read_tcp_url(uri, client);
  } else if (scheme == "redis+unix" || scheme == "unix") {
    error = read_socket_url(uri, client);
  } else if (scheme == "rediss") {
    return "rediss URLs are not supported: the Redis client has no TLS";
  } else {
    return "unsupported Redis URL scheme \"" + scheme + "\" (use redis, redis+unix or unix)";
  }
  if (error) return *std::move(error);
  client.masked_url_ = masked(text, uri);
  return client;
}

std::optional<std::string> RedisClient::publish(std::string_view channel,
                                                std::string_view payload) const {
  const timeval limit{timeout.count(), 0};
  const Context context(socket_path.empty()
                            ? redisConnectWithTimeout(host.c_str(), port, limit)
                            : redisConnectUnixWithTimeout(socket_path.c_str(), limit),
                        redisFree);
  if (context == nullptr) return "cannot connect to Redis: out of memory";
  if (context->err != 0) return "cannot connect to Redis: " + std::string(context->errstr);
  if (redisSetTimeout(context.get(), limit) != REDIS_OK) return std::string(context->errstr);

  if (password) {
    const auto error = username ? exchange(*context, {"AUTH", *username, *password}, is_ok)
                                : exchange(*context, {"AUTH", *password}, is_ok);
    if (error) return error;
  }
  if (db) {
    if (auto error = exchange(*context, {"SELECT", std::to_string(*db)}, is_ok)) return error;
  }
  return exchange(*context, {"PUBLISH", channel, payload}, is_subscriber_count);
}

}  // namespace v1
