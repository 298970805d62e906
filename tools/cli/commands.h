// The commands of orvane-reconfig. Each runs to its end on the calling thread
// and returns the process's exit status; each writes its own messages.
#pragma once

#include <string>
#include <vector>

namespace cli {

struct NoopOptions {
  std::string address;
  double timeout_seconds = 5;
};

// Calls Noop once: 0 when it answers, 1 (with the status on stderr) when not.
int run_noop(const NoopOptions& options);

struct ReconfigureOptions {
  std::string address;
  std::vector<std::string> ids;  // "-" stands for the ids read from stdin
  int concurrency = 16;
  bool json = false;
};

// Calls ReconfigureDevice for every id and reports the answers: 0 when every
// call succeeded, 1 when any failed.
int run_reconfigure(const ReconfigureOptions& options);

struct WatchOptions {
  std::string redis_url;
  bool json = false;
};

// Prints every notification published to a device's tunnel outbox until
// interrupted (exit 0); 1 when Redis cannot be reached or is lost.
int run_watch(const WatchOptions& options);

}  // namespace cli
