/*
 * Turns PORT into the wildcard IPv4 listen address, accepting only a decimal number from 0 to
 * 65535.
 */
#include "config/listen_address.h"

#include <fmt/format.h>

#include <charconv>
#include <cstdint>

namespace config {

rpc::Result<std::string> listen_address(std::string_view port) {
  // from_chars takes no sign and no space for an unsigned number.
  std::uint16_t number = 0;
  const char* end = port.data() + port.size();
  // Parsing into a uint16 fails with result_out_of_range above 65535, as for "70000".
  const auto [parsed_to, error] = std::from_chars(port.data(), end, number);
  // An empty port is refused explicitly; parsed_to != end catches trailing text such as "3003x".
  if (port.empty() || error != std::errc() || parsed_to != end) {
    return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT,
                        fmt::format("invalid listen address \"0.0.0.0:{}\": PORT must be a "
                                    "number from 0 to 65535",
                                    port));
  }
  // Writing the parsed number rather than the text drops leading zeros.
  return fmt::format("0.0.0.0:{}", number);
}

}  // namespace config
