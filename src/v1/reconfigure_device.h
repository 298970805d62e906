// ReconfigureDevice: reads the device, generates its configuration, has the
// Store record it, compares the Store's hash with the device's current one
// and, when the configuration is new or changed, notifies the device's agent.
#pragma once

#include "orvane/reconfig/v1/reconfig.pb.h"
#include "rpc/result.h"
#include "rpc/task.h"
#include "v1/server.h"

namespace v1::reconfigure_device {

rpc::Task<rpc::Result<orvane::reconfig::v1::ReconfigureDeviceResponse>> handle(
    const DeviceReconfigGrpcServerV1& server,
    const orvane::reconfig::v1::ReconfigureDeviceRequest& request);

}  // namespace v1::reconfigure_device
