// Captures the records of one of the service's loggers for a test, as
// "LEVEL|message" lines, for as long as the object lives.
#pragma once

#include <spdlog/logger.h>
#include <spdlog/sinks/ostream_sink.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace testing_support {

class CapturedLog {
 public:
  explicit CapturedLog(spdlog::logger& logger)
      : logger_(logger),
        previous_level_(logger.level()),
        sink_(std::make_shared<spdlog::sinks::ostream_sink_mt>(stream_)) {
    sink_->set_pattern("%L|%v");
    logger_.sinks().push_back(sink_);
    logger_.set_level(spdlog::level::trace);
  }
  ~CapturedLog() {
    logger_.set_level(previous_level_);
    std::erase(logger_.sinks(), sink_);
  }

  std::vector<std::string> lines() {
    sink_->flush();
    std::vector<std::string> lines;
    std::istringstream in(stream_.str());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

 private:
  spdlog::logger& logger_;
  spdlog::level::level_enum previous_level_;
  std::ostringstream stream_;
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
};

}  // namespace testing_support
