// Following every device's tunnel outbox on Redis, the way the agent tunnel
// does: for the tools that stand in for the tunnel or watch it (the
// development Store's simulated agents, the operator CLI). The service itself
// only publishes (RedisClient::publish).
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "v1/redis_client.h"

namespace v1 {

// consts::redis_keys::DEVICE_TUNNEL_OUTBOX, a colon and "*".
const std::string& device_outbox_pattern();

// Connects to `redis` (authenticating as its URL says; publish/subscribe
// channels are the same in every database, so no SELECT), subscribes to the
// outbox pattern, calls `subscribed` once Redis confirms, then `deliver` with
// the device id and payload of each message, until the connection fails.
// Returns why it failed. Blocks the calling thread throughout: messages are
// awaited without a time limit.
std::string follow_device_outboxes(
    const RedisClient& redis, const std::function<void()>& subscribed,
    const std::function<void(std::string_view device_id, std::string_view payload)>& deliver);

}  // namespace v1
