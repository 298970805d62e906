// The command line of orvane-reconfig-server: three flags, each at most once,
// combinable behind one dash (-dst), no positional arguments, plus -h/--help
// and -V/--version. Parsed once at start-up, before anything is logged.
#pragma once

#include <spdlog/common.h>

#include <variant>

namespace config {

inline constexpr const char* PROGRAM_NAME = "orvane-reconfig-server";
inline constexpr const char* VERSION = "2.1.8";

struct AppOpts {
  bool debug = false;    // the service's records from DEBUG up
  bool systemd = false;  // no timestamps: the supervisor stamps lines itself
  bool trace = false;    // the service's records from TRACE up; wins over debug
};

// The options, or the exit status when the command line has already decided
// the outcome: 0 after printing help or the version to standard output, 1
// after printing a usage error to standard error.
std::variant<AppOpts, int> parse_command_line(int argc, const char* const* argv);

// The lowest level of the service's records that is shown.
spdlog::level::level_enum log_level(const AppOpts& opts);

}  // namespace config
