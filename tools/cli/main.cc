// orvane-reconfig: the operator's command-line client of the Reconfig service.
#include <CLI/CLI.hpp>

#include "commands.h"

int main(int argc, char** argv) {
  CLI::App app{"orvane-reconfig: calls the Reconfig service and watches its device notifications",
               "orvane-reconfig"};
  // Exactly one subcommand must be given; fallthrough lets --address appear after it as well as
  // before it.
  app.require_subcommand(1);
  app.fallthrough();
  std::string address = "127.0.0.1:3003";
  // RECONFIG_ADDRESS is read when --address is not given.
  app.add_option("--address", address, "The Reconfig service, HOST:PORT")
      ->envname("RECONFIG_ADDRESS")
      ->capture_default_str();

  cli::NoopOptions noop;
  CLI::App* noop_command = app.add_subcommand("noop", "Call Noop: exit 0 when the service answers");
  noop_command->add_option("--timeout", noop.timeout_seconds, "Deadline of the call, in seconds")
      ->check(CLI::PositiveNumber)
      ->capture_default_str();

  cli::ReconfigureOptions reconfigure;
  CLI::App* reconfigure_command =
      app.add_subcommand("reconfigure", "Call ReconfigureDevice for each device and summarise");
  reconfigure_command
      ->add_option("ids", reconfigure.ids, "Device ids; - reads ids from stdin, one a line")
      ->required();
  reconfigure_command
      ->add_option("--concurrency", reconfigure.concurrency, "Calls in flight at once")
      ->check(CLI::PositiveNumber)
      ->capture_default_str();
  reconfigure_command->add_flag("--json", reconfigure.json,
                                "Print each answer as one JSON line; the summary goes to stderr");

  // watch has its own Redis URL and never uses --address.
  cli::WatchOptions watch{.redis_url = "redis://127.0.0.1:6379"};
  CLI::App* watch_command = app.add_subcommand(
      "watch", "Print each device notification published on Redis, until interrupted");
  watch_command->add_option("--redis", watch.redis_url, "Redis URL")
      ->envname("REDIS_URL")
      ->capture_default_str();
  watch_command->add_flag("--json", watch.json, "Print each notification as one JSON line");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // app.exit prints the help or the error and returns its exit code; --help gives 0, and every
    // other parse error becomes 1.
    return app.exit(error) == 0 ? 0 : 1;
  }
  if (*noop_command) {
    // The shared address is copied into the command's options only after parsing, since the option
    // writes to the local variable.
    noop.address = address;
    return cli::run_noop(noop);
  }
  if (*reconfigure_command) {
    reconfigure.address = address;
    return cli::run_reconfigure(reconfigure);
  }
  // With exactly one subcommand required, reaching this line means watch was chosen.
  return cli::run_watch(watch);
}
