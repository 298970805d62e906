/*
 * Reads a process's CPU time, memory and thread figures from /proc text files, parsing each file
 * anew on every call. PeakSampler calls memory_and_threads on a thread of its own until stop() and
 * keeps the largest values seen.
 */
#include "process_stats.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace bench {
namespace {

std::string proc_path(pid_t pid, const char* file) {
  return "/proc/" + std::to_string(pid) + "/" + file;
}

}  // namespace

std::optional<std::chrono::nanoseconds> cpu_time(pid_t pid) {
  std::ifstream file(proc_path(pid, "stat"));
  std::string line;
  if (!std::getline(file, line)) return std::nullopt;
  // The command name (field 2) may hold spaces; fields are counted after its ')'.
  const auto name_end = line.rfind(')');
  if (name_end == std::string::npos) return std::nullopt;
  // +2 skips the ')' and the space after it, so the stream starts at field 3.
  std::istringstream fields(line.substr(name_end + 2));
  std::string field;
  // Field 3 (state) is the first after the name; utime and stime are 14 and 15.
  for (int number = 3; number < 14; ++number) fields >> field;
  long long user_ticks = 0;
  long long system_ticks = 0;
  if (!(fields >> user_ticks >> system_ticks)) return std::nullopt;
  const long ticks_per_second = sysconf(_SC_CLK_TCK);
  // Ticks to nanoseconds: 250 ticks at 100 per second is 2.5 s.
  return std::chrono::nanoseconds((user_ticks + system_ticks) * 1'000'000'000LL / ticks_per_second);
}

std::optional<MemoryAndThreads> memory_and_threads(pid_t pid) {
  std::ifstream file(proc_path(pid, "status"));
  if (!file) return std::nullopt;
  MemoryAndThreads found;
  std::string key;
  while (file >> key) {
    if (key == "VmRSS:") {
      file >> found.rss_kib;
    } else if (key == "VmHWM:") {
      file >> found.peak_rss_kib;
    } else if (key == "Threads:") {
      file >> found.threads;
    }
    // Skips the rest of each line, unit included; a key that never appears leaves its figure at 0.
    file.ignore(1 << 20, '\n');
  }
  return found;
}

std::map<std::string, int> threads_by_name(pid_t pid) {
  std::map<std::string, int> names;
  std::error_code error;
  // The error_code form gives an empty map instead of throwing when the task directory cannot be
  // read, e.g. once the process has gone.
  for (const auto& task : std::filesystem::directory_iterator(proc_path(pid, "task"), error)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name)) ++names[name];
  }
  return names;
}

PeakSampler::PeakSampler(pid_t pid, std::chrono::milliseconds interval)
    : pid_(pid), interval_(interval), thread_([this] {
        while (!stopping_.load()) {
          sample();
          std::this_thread::sleep_for(interval_);
        }
      }) {}

PeakSampler::~PeakSampler() {
  // A sampler never stopped is stopped here; after stop() the thread is no longer joinable.
  if (thread_.joinable()) stop();
}

MemoryAndThreads PeakSampler::stop() {
  stopping_.store(true);
  thread_.join();
  // After the join only this thread touches peaks_, so the last sample needs no locking.
  sample();
  return peaks_;
}

void PeakSampler::sample() {
  const auto now = memory_and_threads(pid_);
  if (!now) return;
  peaks_.rss_kib = std::max(peaks_.rss_kib, now->rss_kib);
  peaks_.peak_rss_kib = std::max(peaks_.peak_rss_kib, now->peak_rss_kib);
  peaks_.threads = std::max(peaks_.threads, now->threads);
}

}  // namespace bench
