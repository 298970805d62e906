#include "v1/redis_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/ports.h"
#include "support/redis_server.h"

namespace v1 {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing_support::RedisServer;
using testing_support::RedisServerOptions;
using testing_support::RedisSubscriber;

RedisClient client_for(const std::string& url) {
  auto client = RedisClient::from_url(url);
  if (auto* error = std::get_if<std::string>(&client)) ADD_FAILURE() << url << ": " << *error;
  return std::get<RedisClient>(std::move(client));
}

struct GoodUrl {
  std::string url;
  std::string host;
  int port;
  std::string socket_path;
  std::optional<long> db;
  std::optional<std::string> username;
  std::optional<std::string> password;
  std::string masked;
};

TEST(RedisClientFromUrl, ReadsAddressDatabaseAndCredentials) {
  const GoodUrl cases[] = {
      {"redis://127.0.0.1:6379", "127.0.0.1", 6379, "", {}, {}, {}, "redis://127.0.0.1:6379"},
      {"redis://cache.local", "cache.local", 6379, "", {}, {}, {}, "redis://cache.local"},
      {"REDIS://cache.local/", "cache.local", 6379, "", {}, {}, {}, "REDIS://cache.local/"},
      {"redis://:secret@host:7000/2", "host", 7000, "", 2, {}, "secret", "redis://:****@host:7000/2"},
      {"redis://alice:s%40c%3Are+t@host/0", "host", 6379, "", 0, "alice", "s@c:re+t",
       "redis://alice:****@host/0"},
      {"redis://al%20ice@host", "host", 6379, "", {}, "al ice", {}, "redis://al%20ice@host"},
      {"redis://alice:@host", "host", 6379, "", {}, "alice", {}, "redis://alice:@host"},
      {"redis://[::1]:6380/1", "::1", 6380, "", 1, {}, {}, "redis://[::1]:6380/1"},
      {"redis+unix:///tmp/r.sock?db=1&user=bob&pass=p%26w+x", "", 6379, "/tmp/r.sock", 1, "bob",
       "p&w x", "redis+unix:///tmp/r.sock?db=1&user=bob&pass=****"},
      {"unix:///run/redis%20x.sock?password=pw&other=1", "", 6379, "/run/redis x.sock", {}, {}, "pw",
       "unix:///run/redis%20x.sock?password=****&other=1"},
      {"unix:/tmp/r.sock", "", 6379, "/tmp/r.sock", {}, {}, {}, "unix:/tmp/r.sock"},
  };
  for (const GoodUrl& expected : cases) {
    SCOPED_TRACE(expected.url);
    const RedisClient client = client_for(expected.url);
    EXPECT_EQ(client.host, expected.host);
    EXPECT_EQ(client.port, expected.port);
    EXPECT_EQ(client.socket_path, expected.socket_path);
    EXPECT_EQ(client.db, expected.db);
    EXPECT_EQ(client.username, expected.username);
    EXPECT_EQ(client.password, expected.password);
    EXPECT_EQ(client.masked_url(), expected.masked);
  }
}

TEST(RedisClientFromUrl, RefusesWithoutRepeatingThePassword) {
  const std::pair<std::string, std::string> cases[] = {
      {"rediss://:secret@host:6380", "TLS"},
      {"http://:secret@host", "unsupported Redis URL scheme \"http\""},
      {"", "unsupported Redis URL scheme"},
      {"not a url", "not a valid URL"},
      {"redis://:secret@host:port", "not a valid URL"},
      {"redis://:secret@host:70000", "invalid port"},
      {"redis://:secret@host:0", "invalid port"},
      {"redis://:secret@host/abc", "invalid database number"},
      {"redis://:secret@host/-1", "invalid database number"},
      {"redis://:secret@host/1/2", "invalid database number"},
      {"redis://:secret@host//0", "invalid database number"},
      {"redis:///0", "no host"},
      {"redis+unix://", "no absolute socket path"},
      {"unix:tmp/r.sock", "no absolute socket path"},
      {"unix://tmp/r.sock", "names no host"},
      {"redis+unix:///tmp/r.sock?pass=secret&db=x", "invalid database number"},
  };
  for (const auto& [url, error] : cases) {
    SCOPED_TRACE(url);
    const auto client = RedisClient::from_url(url);
    ASSERT_TRUE(std::holds_alternative<std::string>(client));
    EXPECT_THAT(std::get<std::string>(client), HasSubstr(error));
    EXPECT_THAT(std::get<std::string>(client), Not(HasSubstr("secret")));
  }
}

// Publishes and checks what a subscriber of the same server sees.
void expect_published(const RedisServer& server, const std::string& url) {
  RedisSubscriber subscriber(server);
  const std::string payload("bin\0ary\r\n", 9);
  EXPECT_EQ(client_for(url).publish("ch:1", payload), std::nullopt);
  const auto message = subscriber.next();
  ASSERT_TRUE(message.has_value());
  EXPECT_EQ(message->channel, "ch:1");
  EXPECT_EQ(message->payload, payload);
}

// Expects `url` to fail with `error` and nothing to be published.
void expect_refused(const RedisServer& server, const std::string& url, const std::string& error) {
  SCOPED_TRACE(url);
  RedisSubscriber subscriber(server);
  const auto result = client_for(url).publish("ch:1", "payload");
  ASSERT_TRUE(result.has_value());
  EXPECT_THAT(*result, HasSubstr(error));
  testing_support::publish(server, "sentinel", "");
  const auto message = subscriber.next();
  ASSERT_TRUE(message.has_value());
  EXPECT_EQ(message->channel, "sentinel");
}

TEST(RedisClientPublish, AuthenticatesWithPasswordAndSelectsDatabase) {
  const RedisServer server(RedisServerOptions{.password = "pw"});
  const std::string address = "127.0.0.1:" + std::to_string(server.port());
  expect_published(server, "redis://:pw@" + address + "/3");
  expect_refused(server, "redis://:wrong@" + address + "/3", "AUTH failed: WRONGPASS");
  expect_refused(server, "redis://" + address, "PUBLISH failed: NOAUTH");
  expect_refused(server, "redis://:pw@" + address + "/16", "SELECT failed: ERR DB index is out of range");
}

TEST(RedisClientPublish, AuthenticatesAsAclUser) {
  const RedisServer server(RedisServerOptions{
      .user = "alice", .user_password = "p@ss:w/rd", .disable_default_user = true});
  const std::string address = "127.0.0.1:" + std::to_string(server.port());
  expect_published(server, "redis://alice:p%40ss%3Aw%2Frd@" + address);
  expect_refused(server, "redis://bob:p%40ss%3Aw%2Frd@" + address, "AUTH failed: WRONGPASS");
}

TEST(RedisClientPublish, ConnectsThroughLocalSocket) {
  const RedisServer server(RedisServerOptions{.password = "pw", .unix_socket = true});
  expect_published(server, "redis+unix://" + server.socket_path() + "?db=2&pass=pw");
}

TEST(RedisClientPublish, ReportsRefusedConnection) {
  const auto result =
      client_for("redis://127.0.0.1:" + std::to_string(testing_support::free_port())).publish("c", "p");
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, "cannot connect to Redis: Connection refused");
}

TEST(RedisClientPublish, GivesUpOnServerThatNeverAnswers) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(::listen(listener, 8), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);

  const auto result =
      client_for("redis://127.0.0.1:" + std::to_string(ntohs(address.sin_port))).publish("c", "p");
  ::close(listener);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, "PUBLISH failed: no reply within the time-out");
}

}  // namespace
}  // namespace v1
