/*
 * Counts finished items and redraws a 40-column bar on stderr, at most once every 100 ms except
 * for the last item.
 */
#include "progress_bar.h"

#include <unistd.h>

#include <iostream>
#include <string>

namespace cli {
namespace {

constexpr std::size_t kWidth = 40;
constexpr std::chrono::milliseconds kRedrawInterval{100};

}  // namespace

ProgressBar::ProgressBar(std::size_t total) : total_(total), shown_(isatty(STDERR_FILENO) == 1) {}

void ProgressBar::advance() {
  ++done_;
  if (!shown_) return;
  const auto now = std::chrono::steady_clock::now();
  // The last item always draws, whatever the interval; drawn_at_ starts at the clock's epoch, so
  // the first advance draws too.
  if (done_ < total_ && now - drawn_at_ < kRedrawInterval) return;
  drawn_at_ = now;
  draw();
}

void ProgressBar::draw() {
  // 512 of 1000 fills 20 of 40 columns, followed by '>' and padding; a total of zero shows a full
  // bar.
  const std::size_t filled = total_ == 0 ? kWidth : done_ * kWidth / total_;
  std::string bar(filled, '=');
  if (filled < kWidth) bar += '>';
  bar.resize(kWidth, ' ');
  std::cerr << "\r[" << bar << "] " << done_ << "/" << total_ << (done_ == total_ ? "\n" : "")
            << std::flush;
}

}  // namespace cli
