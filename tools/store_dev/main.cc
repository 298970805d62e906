// orvane-store-dev: serves orvane.store.v1.Store from memory for local runs,
// demos and end-to-end tests of the reconfiguration service.
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <limits>
#include <string>
#include <variant>

#include "dataset.h"
#include "memory_store.h"
#include "simulated_agents.h"
#include "store_service.h"

namespace {

// Defaults: serve on loopback port 3001, use the built-in sample fleet when dataset_path is empty,
// simulate no agents when agents_redis_url is empty, and answer FindDevice at once when the delay
// is 0.
struct Options {
  std::string listen = "127.0.0.1:3001";
  std::string dataset_path;
  std::string agents_redis_url;
  bool list_devices = false;
  int find_device_delay_ms = 0;
};

constexpr char DESCRIPTION[] =
    "orvane-store-dev: an in-memory orvane.store.v1.Store for local runs, demos and end-to-end "
    "tests.\nThis is NOT the platform's Store: its records live in this process only, are loaded "
    "from a JSON dataset at start (the bundled sample fleet by default) and are lost when it stops.";

// Shared exit path for every startup error: the message goes to stderr and main returns 1.
int fail(const std::string& message) {
  std::cerr << "Error: " << message << "\n";
  return 1;
}

// Installed as the default logger so that every plain spdlog::info or spdlog::warn call in the
// process writes to stderr with millisecond timestamps.
void set_up_logging() {
  auto logger = spdlog::stderr_logger_mt("orvane-store-dev");
  logger->set_pattern("[%Y-%m-%dT%H:%M:%S.%e %^%l%$] %v");
  spdlog::set_default_logger(logger);
}

int serve(const Options& options, store_dev::MemoryStore& store) {
  store_dev::StoreService service(store, std::chrono::milliseconds(options.find_device_delay_ms));
  grpc::ServerBuilder builder;
  builder.AddListeningPort(options.listen, grpc::InsecureServerCredentials());
  builder.RegisterService(&service);
  // BuildAndStart gives null when the server cannot start, for example when the address cannot be
  // bound.
  const std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  if (server == nullptr) return fail("cannot listen on " + options.listen);
  spdlog::info("orvane-store-dev listening on {} with {} devices", options.listen,
               store.device_ids().size());
  // Blocks this thread while the server runs; the service on this stack and the store in main stay
  // alive the whole time.
  server->Wait();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  CLI::App app{DESCRIPTION, "orvane-store-dev"};
  app.add_option("--listen", options.listen, "Address to serve on")->capture_default_str();
  app.add_option("--dataset", options.dataset_path,
                 "JSON dataset to serve: protobuf's JSON mapping of orvane.store.dev.v1.Dataset");
  app.add_option("--simulate-agents", options.agents_redis_url,
                 "Play the devices' agents: follow their tunnel outboxes on this Redis URL and take "
                 "each announced config as the device's current one");
  app.add_flag("--list-devices", options.list_devices,
               "Print the dataset's device ids, one a line, and exit");
  app.add_option("--delay-find-device", options.find_device_delay_ms,
                 "Hold every FindDevice answer this many milliseconds (for load tests)")
      ->check(CLI::Range(0, std::numeric_limits<int>::max()));
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // app.exit prints the help text or the parse error; a help request gives 0 and exits with 0,
    // and every other parse error exits with 1.
    return app.exit(error) == 0 ? 0 : 1;
  }

  orvane::store::dev::v1::Dataset dataset;
  // An empty --dataset falls back to the JSON compiled into the binary.
  const grpc::Status loaded = options.dataset_path.empty()
                                  ? store_dev::parse_dataset(store_dev::sample_fleet_json(), dataset)
                                  : store_dev::read_dataset(options.dataset_path, dataset);
  if (!loaded.ok()) return fail("cannot load the dataset: " + loaded.error_message());
  store_dev::MemoryStore store;
  // Parsing and loading are separate stages: JSON that parses can still fail here on duplicate
  // ids, with the same message prefix.
  if (const grpc::Status taken = store.load(dataset); !taken.ok()) {
    return fail("cannot load the dataset: " + taken.error_message());
  }

  // Listing comes after a full load, so a dataset with duplicate ids fails before anything is
  // printed; it also exits before logging is set up or the server starts.
  if (options.list_devices) {
    for (const std::string& id : store.device_ids()) std::cout << id << "\n";
    return 0;
  }

  set_up_logging();
  if (!options.agents_redis_url.empty()) {
    auto redis = v1::RedisClient::from_url(options.agents_redis_url);
    if (auto* refused = std::get_if<std::string>(&redis)) {
      return fail("invalid --simulate-agents URL: " + *refused);
    }
    // The Redis client moves into the agents' thread; the store is shared by reference and lives
    // in main until serve returns.
    store_dev::start_simulated_agents(std::get<v1::RedisClient>(std::move(redis)), store);
  }
  return serve(options, store);
}
