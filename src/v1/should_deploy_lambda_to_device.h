// Whether a lambda belongs in a device's configuration, decided from the
// lambda's run_at and the device's id and tags alone.
#pragma once

#include "orvane/store/v1/store.pb.h"

namespace v1 {

bool should_deploy_lambda_to_device(const orvane::store::v1::Lambda& lambda,
                                    const orvane::store::v1::Device& device);

}  // namespace v1
