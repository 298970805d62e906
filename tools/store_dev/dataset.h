// The records the development Store starts with: a JSON file in protobuf's
// JSON mapping of orvane.store.dev.v1.Dataset, or the sample fleet built into
// the binary from tools/store_dev/sample_fleet.json.
#pragma once

#include <grpcpp/support/status.h>

#include <string>
#include <string_view>

#include "orvane/store/dev/v1/dataset.pb.h"

namespace store_dev {

std::string_view sample_fleet_json();

// INVALID_ARGUMENT with the parser's reason when `json` is not a dataset;
// an unknown field name is such a reason.
grpc::Status parse_dataset(std::string_view json, orvane::store::dev::v1::Dataset& dataset);

// NOT_FOUND when the file cannot be read, else as parse_dataset.
grpc::Status read_dataset(const std::string& path, orvane::store::dev::v1::Dataset& dataset);

}  // namespace store_dev
