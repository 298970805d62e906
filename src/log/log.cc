/*
 * Routes the service's logging through two spdlog loggers on standard error and mutes gRPC's and
 * protobuf's own output. init() first installs the discard handlers, then writes a level filter
 * into SPDLOG_LEVEL, registers both loggers, loads the filter from the environment and finally
 * applies the line format. The format uses UTC time and a custom '*' flag for the padded level
 * name.
 */
#include "log/log.h"

#include <google/protobuf/stubs/logging.h>
#include <grpc/support/log.h>
#include <spdlog/cfg/env.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <cstdlib>
#include <string>

namespace logging {
namespace {

constexpr const char* SERVICE_TARGET = "orvane_reconfig_server";
constexpr const char* RECONFIGURE_DEVICE_TARGET = "orvane_reconfig_server::v1::reconfigure_device";

// The variable spdlog reads its filter from.
constexpr const char* FILTER_VARIABLE = "SPDLOG_LEVEL";

// spdlog matches whole logger names, so the filter names each of our targets;
// every other logger is off.
std::string filter_directive(spdlog::level::level_enum level) {
  // For level info this gives
  // "off,orvane_reconfig_server=info,orvane_reconfig_server::v1::reconfigure_device=info".
  const auto name = spdlog::level::to_string_view(level);
  return fmt::format("off,{}={},{}={}", SERVICE_TARGET, name, RECONFIGURE_DEVICE_TARGET, name);
}

// The level in capitals, left-aligned in five columns.
class LevelName final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& record, const std::tm&,
              spdlog::memory_buf_t& out) override {
    const std::string_view name = padded_name(record.level);
    out.append(name.data(), name.data() + name.size());
  }

  std::unique_ptr<custom_flag_formatter> clone() const override {
    return std::make_unique<LevelName>();
  }

 private:
  static std::string_view padded_name(spdlog::level::level_enum level) {
    switch (level) {
      case spdlog::level::trace:
        return "TRACE";
      case spdlog::level::debug:
        return "DEBUG";
      case spdlog::level::info:
        return "INFO ";
      case spdlog::level::warn:
        return "WARN ";
      // err, critical and anything else past warn all print as ERROR.
      default:
        return "ERROR";
    }
  }
};

std::unique_ptr<spdlog::formatter> line_format(bool systemd) {
  // The time is rendered in UTC, which is what makes the trailing Z in the pattern true.
  auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc);
  // Binds the '*' flag used by both patterns to the padded level name.
  formatter->add_flag<LevelName>('*');
  formatter->set_pattern(systemd ? "[%* %n] %v" : "[%Y-%m-%dT%H:%M:%SZ %* %n] %v");
  return formatter;
}

// Every gRPC record handed here is dropped.
void discard_grpc_record(gpr_log_func_args*) {}

}  // namespace

void init(spdlog::level::level_enum level, bool systemd) {
  gpr_set_log_function(discard_grpc_record);
  google::protobuf::SetLogHandler(nullptr);

  ::setenv(FILTER_VARIABLE, filter_directive(level).c_str(), 1);
  // Registers both loggers before the filter and formatter are applied, so both take effect on
  // them.
  service();
  reconfigure_device();
  spdlog::cfg::load_env_levels();
  spdlog::set_formatter(line_format(systemd));
}

spdlog::logger& service() {
  // Created on the first call and registered under the target name; later calls return the same
  // logger.
  static auto logger = spdlog::stderr_logger_mt(SERVICE_TARGET);
  return *logger;
}

spdlog::logger& reconfigure_device() {
  static auto logger = spdlog::stderr_logger_mt(RECONFIGURE_DEVICE_TARGET);
  return *logger;
}

}  // namespace logging
