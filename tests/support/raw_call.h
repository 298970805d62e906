// A blocking gRPC call with raw request and answer bytes, as any client in
// any language would make it.
#pragma once

#include <grpcpp/channel.h>
#include <grpcpp/client_context.h>
#include <grpcpp/support/status.h>

#include <memory>
#include <optional>
#include <string>

namespace testing_support {

struct RawAnswer {
  grpc::Status status;
  std::optional<std::string> message;
};

RawAnswer raw_call(const std::shared_ptr<grpc::Channel>& channel, const std::string& path,
                   const std::string& request, grpc::ClientContext* context = nullptr);

}  // namespace testing_support
