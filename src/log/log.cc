// Placeholder until the log format lands.
#include "log/log.h"

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

namespace logging {

void init(spdlog::level::level_enum level, bool) { spdlog::set_level(level); }

spdlog::logger& service() {
  static auto logger = spdlog::stderr_logger_mt("orvane_reconfig_server");
  return *logger;
}

spdlog::logger& reconfigure_device() {
  static auto logger = spdlog::stderr_logger_mt("orvane_reconfig_server::v1::reconfigure_device");
  return *logger;
}

}  // namespace logging
