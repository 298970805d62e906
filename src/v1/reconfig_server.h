// The service orvane.reconfig.v1.Reconfig: its two methods, each decoding
// its request, calling its handler and encoding the answer. A status from a
// handler reaches the caller unchanged.
#pragma once

#include <vector>

#include "rpc/server.h"
#include "v1/server.h"

namespace v1 {

// The methods to serve; `server` must outlive the rpc::Server that serves them.
std::vector<rpc::UnaryMethod> reconfig_server(const DeviceReconfigGrpcServerV1& server);

}  // namespace v1
