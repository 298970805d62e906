// A private redis-server for a test: started on a free loopback port (and,
// when asked, a socket in a temporary directory of its own), with no
// persistence, and killed when the object goes away. Construction returns
// once the server answers; it throws std::runtime_error (with the server's
// log) when it does not start.
//
// RedisSubscriber watches the server's publish/subscribe traffic the way the
// agent tunnel does.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

struct redisContext;

namespace testing_support {

struct RedisServerOptions {
  std::string password{};          // requirepass, when not empty
  std::string user{};              // an ACL user with every permission, when not empty...
  std::string user_password{};     // ...and its password
  bool disable_default_user = false;
  bool unix_socket = false;
};

class RedisServer {
 public:
  explicit RedisServer(RedisServerOptions options = {});
  ~RedisServer();
  RedisServer(const RedisServer&) = delete;
  RedisServer& operator=(const RedisServer&) = delete;

  int port() const { return port_; }
  const std::string& socket_path() const { return socket_path_; }  // empty without unix_socket
  const RedisServerOptions& options() const { return options_; }
  std::string url() const;  // redis://127.0.0.1:<port>, no credentials

 private:
  RedisServerOptions options_;
  std::string directory_;
  std::string socket_path_;
  int port_ = 0;
  pid_t pid_ = -1;
};

struct PublishedMessage {
  std::string channel;
  std::string payload;
};

class RedisSubscriber {
 public:
  // Connects with the server's credentials and subscribes to every channel
  // matching `pattern`; returns once the subscription is confirmed, so
  // everything published afterwards is seen.
  explicit RedisSubscriber(const RedisServer& server, const std::string& pattern = "*");

  // The next message, or nothing when none arrives within `wait` (the
  // subscriber is then spent).
  std::optional<PublishedMessage> next(std::chrono::milliseconds wait = std::chrono::seconds(5));

 private:
  std::unique_ptr<redisContext, void (*)(redisContext*)> context_;
};

// Publishes `payload` on `channel` of `server` as a plain client would.
void publish(const RedisServer& server, const std::string& channel, const std::string& payload);

}  // namespace testing_support
