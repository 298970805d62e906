/*
 * Sorts the latencies once, then reads nearest-rank percentiles and the maximum from them, printed
 * in milliseconds to two decimals.
 */
#include "latency.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace cli {
namespace {

double milliseconds(std::chrono::nanoseconds duration) {
  return std::chrono::duration<double, std::milli>(duration).count();
}

// The smallest value at or above `percent` of the sorted values.
std::chrono::nanoseconds percentile(const std::vector<std::chrono::nanoseconds>& sorted,
                                    double percent) {
  // The rank is ceil(percent × n / 100) and counts from one: with 10 values, p50 is the 5th and
  // p99 the 10th; the max with 1 turns a rank of 0 into the first element.
  const auto rank = static_cast<std::size_t>(std::ceil(percent / 100 * sorted.size()));
  return sorted[std::max<std::size_t>(rank, 1) - 1];
}

}  // namespace

std::string latency_summary(std::vector<std::chrono::nanoseconds> latencies) {
  // Checked first because percentile indexes into the vector.
  if (latencies.empty()) return "latency ms: no calls";
  std::sort(latencies.begin(), latencies.end());
  return fmt::format("latency ms: p50 {:.2f}, p90 {:.2f}, p99 {:.2f}, max {:.2f}",
                     milliseconds(percentile(latencies, 50)),
                     milliseconds(percentile(latencies, 90)),
                     milliseconds(percentile(latencies, 99)), milliseconds(latencies.back()));
}

}  // namespace cli
