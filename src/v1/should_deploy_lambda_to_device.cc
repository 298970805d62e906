#include "v1/should_deploy_lambda_to_device.h"

#include <algorithm>

namespace v1 {
namespace {

using orvane::store::v1::Device;
using orvane::store::v1::LambdaRunAt;

// Every tag the lambda asks for is among the device's; order and repeats
// carry no meaning.
bool carries_all_tags(const LambdaRunAt& run_at, const Device& device) {
  return std::all_of(run_at.tag_ids().begin(), run_at.tag_ids().end(), [&](const auto& tag) {
    return std::find(device.tag_ids().begin(), device.tag_ids().end(), tag) !=
           device.tag_ids().end();
  });
}

}  // namespace

bool should_deploy_lambda_to_device(const orvane::store::v1::Lambda& lambda, const Device& device) {
  if (!lambda.has_run_at()) return false;
  const LambdaRunAt& run_at = lambda.run_at();
  switch (run_at.run_at_case()) {
    case LambdaRunAt::kControlPlane:
      return false;
    case LambdaRunAt::kDeviceId:
      return run_at.device_id() == device.id();
    case LambdaRunAt::kDevicesWithTags:
      return run_at.devices_with_tags() && carries_all_tags(run_at, device);
    case LambdaRunAt::kAllDevices:
      return run_at.all_devices();
    case LambdaRunAt::RUN_AT_NOT_SET:
      return false;
  }
  return false;
}

}  // namespace v1
