/*
 * Plays the devices' agents against a MemoryStore. deliver decodes one outbox payload and, for a
 * configuration change, sets that device's current configuration id in the store. simulate_agents
 * follows every outbox in a loop without end, waiting one second after each return, and
 * start_simulated_agents runs that loop on a detached thread that owns the Redis client.
 */
#include "simulated_agents.h"

#include <spdlog/spdlog.h>

#include <chrono>
#include <string>
#include <string_view>
#include <thread>

#include "codec/codec.h"
#include "orvane/agent/v2/tunnel.pb.h"
#include "v1/device_outboxes.h"

namespace store_dev {
namespace {

void deliver(const std::string& device_id, std::string_view payload, MemoryStore& store) {
  orvane::agent::v2::TunnelServerToAgent message;
  if (const grpc::Status decoded = codec::decode(payload, message); !decoded.ok()) {
    spdlog::warn("simulated agent of device {} dropped an undecodable tunnel message: {}", device_id,
                 decoded.error_message());
    return;
  }
  if (!message.has_config_changed_event()) {
    spdlog::info("simulated agent of device {} ignored a tunnel message without a config change",
                 device_id);
    return;
  }
  const std::string& config_id = message.config_changed_event().device_config_id();
  // An unknown device is logged and skipped; the store is not changed.
  if (!store.set_device_config_id(device_id, config_id)) {
    spdlog::warn("simulated agents have no device {} to take config {}", device_id, config_id);
    return;
  }
  spdlog::info("simulated agent of device {} now runs config {}", device_id, config_id);
}

void simulate_agents(const v1::RedisClient& redis, MemoryStore& store) {
  for (;;) {
    // Every return from follow_device_outboxes is treated as a lost connection: it is logged and,
    // after a second, a new subscription starts.
    const std::string failure = v1::follow_device_outboxes(
        redis,
        [&] {
          spdlog::info("simulated agents follow {} on {}", v1::device_outbox_pattern(),
                       redis.masked_url());
        },
        [&](std::string_view device_id, std::string_view payload) {
          deliver(std::string(device_id), payload, store);
        });
    spdlog::error("simulated agents lost Redis at {}: {}; retrying in a second", redis.masked_url(),
                  failure);
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
}

}  // namespace

void start_simulated_agents(v1::RedisClient redis, MemoryStore& store) {
  // The thread is detached and never joined, and it holds the store by reference, so the store
  // must outlive the process's serving.
  std::thread([redis = std::move(redis), &store] { simulate_agents(redis, store); }).detach();
}

}  // namespace store_dev
