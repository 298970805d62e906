// Placeholder until the Redis client lands.
#include "v1/redis_client.h"

namespace v1 {

std::variant<RedisClient, std::string> RedisClient::from_url(std::string_view url) {
  RedisClient client;
  client.host = "127.0.0.1";
  client.masked_url_ = std::string(url);
  return client;
}

std::optional<std::string> RedisClient::publish(std::string_view, std::string_view) const {
  return "not implemented";
}

}  // namespace v1
