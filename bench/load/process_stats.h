// What the load generator reads about the server it measures, from /proc:
// the CPU time the process has used and its memory and thread count.
// Nothing here is cached; each call reads the files again. Any thread.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <thread>

namespace bench {

// User plus system CPU time of every thread the process has had, including
// those that have ended (/proc/PID/stat utime + stime, in clock ticks).
std::optional<std::chrono::nanoseconds> cpu_time(pid_t pid);

struct MemoryAndThreads {
  long rss_kib = 0;       // VmRSS: resident now
  long peak_rss_kib = 0;  // VmHWM: the most ever resident
  long threads = 0;       // Threads
};
std::optional<MemoryAndThreads> memory_and_threads(pid_t pid);

// How many of the process's threads bear each name (/proc/PID/task/*/comm):
// tells the process's own threads from those its libraries start.
std::map<std::string, int> threads_by_name(pid_t pid);

// Samples memory_and_threads every `interval` on a thread of its own from
// construction until stop(), keeping the largest resident size and thread
// count seen: what the process needed while the load was on.
class PeakSampler {
 public:
  PeakSampler(pid_t pid, std::chrono::milliseconds interval);
  ~PeakSampler();
  PeakSampler(const PeakSampler&) = delete;
  PeakSampler& operator=(const PeakSampler&) = delete;

  // Stops sampling (after one last sample) and returns the peaks.
  MemoryAndThreads stop();

 private:
  void sample();

  const pid_t pid_;
  const std::chrono::milliseconds interval_;
  std::atomic<bool> stopping_{false};
  MemoryAndThreads peaks_;
  std::thread thread_;
};

}  // namespace bench
