// Names of the Redis keys and channels the service uses.
#pragma once

#include <string_view>

namespace consts::redis_keys {

// A device's tunnel outbox is this, a colon and the device's id; the agent
// tunnel subscribes to it and delivers what is published there.
inline constexpr std::string_view DEVICE_TUNNEL_OUTBOX = "d:tunnelOutbox";

}  // namespace consts::redis_keys
