// Outbound calls through a generic stub, as awaitables of a flow.
//
// Both calls run on the queue of the awaiting flow and resume it there. They
// are sent with empty metadata and no compression, and without a deadline
// unless one is given. A call is not
// started when the flow's call is already cancelled, and cancelling the flow's
// call cancels the call in flight; either way the result is the flow's own
// CANCELLED status. An answer that ends OK without a message is INTERNAL
// "Missing response message.".
#pragma once

#include <grpcpp/generic/generic_stub.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "rpc/result.h"
#include "rpc/task.h"

namespace rpc {

// The status a flow ends with when its caller's deadline passed or it went away.
grpc::Status cancelled_status();

using Deadline = std::optional<std::chrono::system_clock::time_point>;

Task<Result<grpc::ByteBuffer>> unary_call(grpc::GenericStub& stub, const std::string& method,
                                          grpc::ByteBuffer request, Deadline deadline = {});

// Sends each request in order, ends the request stream and reads the one answer.
Task<Result<grpc::ByteBuffer>> client_stream_call(grpc::GenericStub& stub,
                                                  const std::string& method,
                                                  std::vector<grpc::ByteBuffer> requests);

}  // namespace rpc
