// The latency line of a batch's summary: nearest-rank percentiles of the
// calls' durations, in milliseconds.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace cli {

// "latency ms: p50 1.20, p90 3.41, p99 5.02, max 5.13"; nothing to report
// gives "latency ms: no calls".
std::string latency_summary(std::vector<std::chrono::nanoseconds> latencies);

}  // namespace cli
