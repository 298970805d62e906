// Assembles the complete configuration one device must run from the Store's
// records: its chassis, board, fan profile and service instances, the one
// metric subscription every device gets, the lambdas that run on it with
// their trigger types (their scripts turned into Store files), and the Store's
// records of every file the configuration refers to.
//
// Store calls are made one after another; the first status ends the
// generation unchanged (files uploaded before it stay in the Store). Nothing
// is cached between calls.
#pragma once

#include <string_view>

#include "orvane/store/v1/store.pb.h"
#include "rpc/result.h"
#include "rpc/task.h"
#include "v1/server.h"

namespace v1 {

// The metric subscription every configuration carries.
inline constexpr std::string_view SUBSCRIPTION_ID = "c1l3s8en8s3p9tqkiotg";

// `device` must outlive the generation.
rpc::Task<rpc::Result<orvane::store::v1::DeviceConfig>> generate_config(
    const DeviceReconfigGrpcServerV1& server, const orvane::store::v1::Device& device);

}  // namespace v1
