// The Redis client handle: the connection parameters of the Redis URL, and
// nothing else. Making one opens no connection; every use opens its own.
//
// Accepted URLs:
//   redis://[[user]:password@]host[:port][/db]       TCP, port 6379 by default
//   redis+unix:///path/to/socket[?db=N&user=U&pass=P]  local socket
//   unix:///path/to/socket[?db=N&user=U&pass=P]
// "rediss" (TLS) and every other scheme are refused.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace v1 {

class RedisClient {
 public:
  // The handle, or the reason the URL was refused.
  static std::variant<RedisClient, std::string> from_url(std::string_view url);

  // The URL as given, with its password (if any) masked; safe for a log line.
  const std::string& masked_url() const { return masked_url_; }

  // Connects (authenticating and selecting the database as the URL says),
  // sends PUBLISH channel payload, reads the integer reply and closes the
  // connection. Blocks; connecting and the reply each time out after
  // `timeout`. Nothing on success, else the error's text.
  std::optional<std::string> publish(std::string_view channel, std::string_view payload) const;

  static constexpr std::chrono::seconds timeout{5};

  std::string host;         // TCP
  int port = 6379;          // TCP
  std::string socket_path;  // local socket, when not empty
  std::optional<long> db;
  std::optional<std::string> username;
  std::optional<std::string> password;

 private:
  std::string masked_url_;
};

}  // namespace v1
