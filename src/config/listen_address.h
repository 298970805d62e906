// The address the Reconfig service listens on: every IPv4 interface, at the
// port PORT names.
#pragma once

#include <string>
#include <string_view>

#include "rpc/result.h"

namespace config {

// "0.0.0.0:" and `port`, read as an IPv4 socket address and written back in
// its plain form ("0.0.0.0:03003" reads as "0.0.0.0:3003"). INVALID_ARGUMENT
// unless `port` is a non-empty run of decimal digits naming 0 to 65535.
rpc::Result<std::string> listen_address(std::string_view port);

}  // namespace config
