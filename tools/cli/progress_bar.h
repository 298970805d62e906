// A progress bar on standard error, "[=====>    ] 512/1000", redrawn in place
// at most ten times a second and once more at the end. It draws nothing
// unless standard error is a terminal. One thread at a time.
#pragma once

#include <chrono>
#include <cstddef>

namespace cli {

class ProgressBar {
 public:
  explicit ProgressBar(std::size_t total);

  // One more item is done.
  void advance();

 private:
  void draw();

  const std::size_t total_;
  const bool shown_;
  std::size_t done_ = 0;
  std::chrono::steady_clock::time_point drawn_at_;
};

}  // namespace cli
