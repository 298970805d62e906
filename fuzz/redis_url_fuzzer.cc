// REDIS_URL as an operator may write it. A URL that is accepted must come
// with a masked form that keeps everything but the password: parsed again it
// names the same server, database and user, and no password but the mask.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "properties.h"
#include "v1/redis_client.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view url(reinterpret_cast<const char*>(data), size);
  auto parsed = v1::RedisClient::from_url(url);
  const auto* client = std::get_if<v1::RedisClient>(&parsed);
  if (client == nullptr) return 0;

  auto masked = v1::RedisClient::from_url(client->masked_url());
  const auto* again = std::get_if<v1::RedisClient>(&masked);
  fuzz::require(again != nullptr, "the masked URL parses");
  fuzz::require(again->host == client->host && again->port == client->port &&
                    again->socket_path == client->socket_path && again->db == client->db &&
                    again->username == client->username,
                "masking changes nothing but the password");
  fuzz::require(!again->password || *again->password == "****", "the masked URL holds no password");
  // Where the URL writes its password verbatim (nothing percent-escaped),
  // the masked URL holds that text fewer times than the URL.
  const bool verbatim = url.find_first_of("%+") == url.npos;
  if (client->password && verbatim && client->password->find('*') == std::string::npos) {
    fuzz::require(fuzz::occurrences(client->masked_url(), *client->password) <
                      fuzz::occurrences(url, *client->password),
                  "the masked URL does not show the password");
  }
  return 0;
}
