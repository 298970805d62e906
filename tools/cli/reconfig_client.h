// ReconfigClient: the two calls of orvane.reconfig.v1.Reconfig, as awaitables
// of a flow. It holds only a stub on the channel it is given.
#pragma once

#include <grpcpp/channel.h>
#include <grpcpp/generic/generic_stub.h>

#include <memory>
#include <string>

#include "orvane/reconfig/v1/reconfig.pb.h"
#include "rpc/client.h"
#include "rpc/result.h"
#include "rpc/task.h"

namespace cli {

namespace api = orvane::reconfig::v1;

class ReconfigClient {
 public:
  explicit ReconfigClient(std::shared_ptr<grpc::Channel> channel) : stub_(std::move(channel)) {}

  rpc::Task<rpc::Result<api::NoopResponse>> noop(rpc::Deadline deadline = {});
  rpc::Task<rpc::Result<api::ReconfigureDeviceResponse>> reconfigure_device(std::string device_id);

 private:
  grpc::GenericStub stub_;
};

}  // namespace cli
