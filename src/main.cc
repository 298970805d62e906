// orvane-reconfig-server: reads the command line and the environment, sets up
// logging, connects the Store channel, makes the Redis client handle and
// serves orvane.reconfig.v1.Reconfig on 0.0.0.0:PORT until SIGTERM or SIGINT.
// Start-up runs in exactly this order; any failure ends the process with
// status 1 before the port is served, the last line on standard error being
// "Error: " and the cause.
#include <chrono>
#include <csignal>
#include <iostream>
#include <string_view>
#include <thread>
#include <variant>

#include "config/app_opts.h"
#include "config/environment.h"
#include "config/listen_address.h"
#include "config/stop_signals.h"
#include "config/store_channel.h"
#include "log/log.h"
#include "rpc/server.h"
#include "v1/reconfig_server.h"
#include "v1/redis_client.h"
#include "v1/server.h"

namespace {

// Calls in progress when a stop signal arrives get this long to finish.
constexpr std::chrono::seconds SHUTDOWN_GRACE{30};

int start_up_failed(std::string_view cause) {
  std::cerr << "Error: " << cause << std::endl;
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  config::block_stop_signals();
  // A Redis or Store peer that closes its socket first must not end the process.
  std::signal(SIGPIPE, SIG_IGN);

  const auto parsed = config::parse_command_line(argc, argv);
  if (const int* exit_status = std::get_if<int>(&parsed)) return *exit_status;
  const auto& opts = std::get<config::AppOpts>(parsed);
  logging::init(config::log_level(opts), opts.systemd);

  const auto store = config::store_endpoint(config::env_or("STORE_URL", config::DEFAULT_STORE_URL));
  if (!store.ok()) return start_up_failed(store.status().error_message());
  const auto store_channel = config::connect(*store);
  if (!store_channel.ok()) {
    logging::service().error("Failed connecting to store service");
    return start_up_failed(store_channel.status().error_message());
  }
  logging::service().info("Connected to store service store_url={}", store->masked_url);

  auto redis = v1::RedisClient::from_url(config::env_or("REDIS_URL", config::DEFAULT_REDIS_URL));
  if (const auto* error = std::get_if<std::string>(&redis)) return start_up_failed(*error);
  auto& redis_client = std::get<v1::RedisClient>(redis);
  logging::service().info("Connected to Redis redis_url={}", redis_client.masked_url());

  const auto address = config::listen_address(config::env_or("PORT", config::DEFAULT_PORT));
  if (!address.ok()) return start_up_failed(address.status().error_message());
  logging::service().info("Listening on {} for http", *address);

  const v1::DeviceReconfigGrpcServerV1 server{std::move(redis_client), *store_channel};
  std::string error;
  const auto serving = rpc::Server::start(*address, v1::reconfig_server(server), error);
  if (serving == nullptr) return start_up_failed(error);

  std::thread stopper([&serving] {
    config::wait_for_stop_signal();
    serving->shutdown(SHUTDOWN_GRACE);
  });
  serving->wait();
  stopper.join();
  return 0;
}
