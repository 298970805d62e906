// Telling a device's agent that its configuration changed: one
// TunnelServerToAgent carrying a ConfigChangedEvent, published on the
// device's tunnel outbox channel ("d:tunnelOutbox:<device id>").
//
// Runs inside a flow. The Redis exchange blocks, so it runs on a pool of
// threads of its own while the flow waits; each notification opens and
// closes its own connection.
#pragma once

#include <grpcpp/support/status.h>

#include <string>

#include "rpc/task.h"
#include "v1/redis_client.h"

namespace v1 {

// INTERNAL with the UTF-8 error's text when the encoded message is not valid
// UTF-8 (nothing is sent then). Redis trouble does not fail the call: it is
// logged as one ERROR record and the result is OK. Nothing is retried.
rpc::Task<grpc::Status> notify_device(const RedisClient& redis_client, const std::string& device_id,
                                      const std::string& device_config_id);

}  // namespace v1
