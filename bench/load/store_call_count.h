// How many Store calls one ReconfigureDevice makes for a device: the flow
// itself (reconfigure_device::handle) is run in this process against the
// Store, over a channel that counts every call started on it. The flow does
// what the service would: it uploads missing files, records the
// configuration and, when it is new or changed, publishes the notification
// on `redis`.
#pragma once

#include <grpcpp/support/status.h>

#include <map>
#include <string>
#include <vector>

#include "v1/redis_client.h"

namespace bench {

struct StoreCalls {
  std::string device_id;
  grpc::Status status;                 // the flow's result
  std::map<std::string, int> methods;  // Store method name -> calls
  int total() const;
};

// One flow per device, one after another.
std::vector<StoreCalls> count_store_calls(const std::string& store_address,
                                          v1::RedisClient redis,
                                          const std::vector<std::string>& device_ids);

}  // namespace bench
