/*
 * Builds the command line with CLI11, binds each flag to its AppOpts field, and turns CLI11's
 * outcome into either the options or an exit status.
 */
#include "config/app_opts.h"

#include <CLI/CLI.hpp>
#include <string>

namespace config {

std::variant<AppOpts, int> parse_command_line(int argc, const char* const* argv) {
  AppOpts opts;
  CLI::App app{"", PROGRAM_NAME};
  app.set_version_flag("-V,--version", std::string(PROGRAM_NAME) + " " + VERSION);
  for (auto [names, flag] :
       {std::pair{"-d,--debug", &opts.debug}, std::pair{"-s,--systemd", &opts.systemd},
        std::pair{"-t,--trace", &opts.trace}}) {
    // The Throw policy makes a repeated flag a usage error.
    app.add_flag(names, *flag)->multi_option_policy(CLI::MultiOptionPolicy::Throw);
  }
  try {
    // Help and version requests also arrive as ParseError; app.exit prints them and returns 0.
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // CLI11's own exit codes (109, 114, ...) all mean a usage error here.
    return app.exit(error) == 0 ? 0 : 1;
  }
  return opts;
}

spdlog::level::level_enum log_level(const AppOpts& opts) {
  // trace is tested first, so it wins when both flags are given.
  if (opts.trace) return spdlog::level::trace;
  if (opts.debug) return spdlog::level::debug;
  return spdlog::level::info;
}

}  // namespace config
