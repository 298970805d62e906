// One load run: a fixed number of calls kept in flight against one method,
// spread over several channels (each its own HTTP/2 connection) and one or
// two completion-queue threads, through the project's own call machinery.
//
// A run has a warm-up, whose calls are not counted, then a measured window:
// either a duration (a call counts when it ends inside the window) or a
// number of calls (each counted call is one of that many started in the
// window). The server's CPU time is read at both ends of the window.
//
// Every answer's status is checked. Not thread-safe: one run at a time, from
// one thread.
#pragma once

#include <grpcpp/support/byte_buffer.h>
#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "process_stats.h"

namespace bench {

struct LoadSettings {
  std::string address;
  std::string method;                     // "/package.Service/Method"
  std::vector<grpc::ByteBuffer> requests;  // sent in turn; at least one
  int concurrency = 1;
  int connections = 1;
  int queue_threads = 1;
  std::chrono::duration<double> warmup{0};
  std::optional<long> calls;               // the window is this many calls,
  std::chrono::duration<double> duration{0};  // else this long
  std::optional<pid_t> server_pid;
};

struct Failures {
  long count = 0;
  std::string first_message;
};

struct LoadReport {
  long calls = 0;  // counted calls, failed ones included
  std::chrono::duration<double> window{0};
  std::vector<std::chrono::nanoseconds> latencies;  // sorted, one per counted call
  std::map<grpc::StatusCode, Failures> failures;
  // Counted answers whose first byte says ReconfigureDeviceResponse.needed_reconfig is true.
  long needed_reconfig = 0;
  int most_in_flight = 0;

  std::optional<std::chrono::nanoseconds> server_cpu;  // used during the window
  std::optional<MemoryAndThreads> server_peaks;        // sampled during the window
  std::optional<MemoryAndThreads> server_after;        // read after the run
  std::map<std::string, int> server_threads_by_name;  // read after the run

  long failed() const;
  // Nearest rank: the smallest latency at or above `percent` of them.
  std::chrono::nanoseconds percentile(double percent) const;
};

LoadReport run_load(const LoadSettings& settings);

}  // namespace bench
