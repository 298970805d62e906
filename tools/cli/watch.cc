// orvane-reconfig watch: follows every device's tunnel outbox on Redis and
// prints each configuration-changed notification as it arrives, one line
// each, flushed at once so that the output can be piped.
#include <unistd.h>

#include <csignal>
#include <iostream>
#include <variant>

#include "codec/codec.h"
#include "commands.h"
#include "json_text.h"
#include "orvane/agent/v2/tunnel.pb.h"
#include "v1/device_outboxes.h"
#include "v1/redis_client.h"

namespace cli {
namespace {

void print_notification(std::string_view device_id, std::string_view payload, bool json) {
  orvane::agent::v2::TunnelServerToAgent message;
  if (const grpc::Status decoded = codec::decode(payload, message); !decoded.ok()) {
    std::cerr << device_id << ": undecodable tunnel message: " << decoded.error_message()
              << std::endl;
    return;
  }
  if (!message.has_config_changed_event()) {
    std::cerr << device_id << ": tunnel message without a config change" << std::endl;
    return;
  }
  const std::string& config_id = message.config_changed_event().device_config_id();
  if (json) {
    std::cout << json_object({{"device_id", device_id}, {"device_config_id", config_id}})
              << std::endl;
  } else {
    std::cout << device_id << " " << config_id << std::endl;
  }
}

int fail(const std::string& message) {
  std::cerr << "watch: " << message << std::endl;
  return 1;
}

// Every line is flushed as it is written, so an interrupt loses nothing.
void exit_on_interrupt() {
  for (const int signal : {SIGINT, SIGTERM}) std::signal(signal, [](int) { _exit(0); });
}

}  // namespace

int run_watch(const WatchOptions& options) {
  auto parsed = v1::RedisClient::from_url(options.redis_url);
  if (auto* refused = std::get_if<std::string>(&parsed))
    return fail("invalid Redis URL: " + *refused);
  const auto& redis = std::get<v1::RedisClient>(parsed);
  exit_on_interrupt();

  const std::string failure = v1::follow_device_outboxes(
      redis,
      [&] {
        std::cerr << "watching " << v1::device_outbox_pattern() << " on " << redis.masked_url()
                  << std::endl;
      },
      [&](std::string_view device_id, std::string_view payload) {
        print_notification(device_id, payload, options.json);
      });
  return fail("Redis at " + redis.masked_url() + ": " + failure);
}

}  // namespace cli
