// The canonical name of a gRPC status code ("NOT_FOUND"), as operators read it
// in gRPC's documentation and other tools' output.
#pragma once

#include <grpcpp/support/status.h>

#include <string>

namespace cli {

std::string code_name(grpc::StatusCode code);

}  // namespace cli
