#include "v1/reconfigure_device.h"

namespace v1::reconfigure_device {

rpc::Task<rpc::Result<orvane::reconfig::v1::ReconfigureDeviceResponse>> handle(
    const DeviceReconfigGrpcServerV1&, const orvane::reconfig::v1::ReconfigureDeviceRequest&) {
  co_return grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "ReconfigureDevice is not served yet");
}

}  // namespace v1::reconfigure_device
