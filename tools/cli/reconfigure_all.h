// Reconfigures a list of devices over one channel with a bounded number of
// ReconfigureDevice calls in flight, all driven asynchronously on one
// QueueThread: no thread per call. Every call starts, and every outcome is
// handed over, on the queue's thread; the calling thread only waits.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "reconfig_client.h"
#include "rpc/queue_thread.h"

namespace cli {

struct Outcome {
  const std::string& device_id;  // an element of the ids given
  rpc::Result<api::ReconfigureDeviceResponse> answer;
  std::chrono::nanoseconds latency;
};

// Calls ReconfigureDevice for each of `ids`, at most `concurrency` (at least
// 1) at a time, hands each outcome to `on_outcome` as it arrives, and returns
// once every call has ended.
void reconfigure_all(ReconfigClient& client, rpc::QueueThread& queue,
                     const std::vector<std::string>& ids, int concurrency,
                     const std::function<void(Outcome)>& on_outcome);

}  // namespace cli
