// Turns generated content (a lambda's or trigger type's script) into a Store
// file: reuses the first file the Store holds under the same name, MD5 digest
// and size, else uploads the whole content in one message. Files are never
// changed or deleted here.
#pragma once

#include <string>

#include "orvane/store/v1/store.pb.h"
#include "rpc/result.h"
#include "rpc/task.h"
#include "v1/server.h"

namespace v1 {

rpc::Task<rpc::Result<orvane::store::v1::FileInfo>> generate_file_from_contents(
    const DeviceReconfigGrpcServerV1& server, std::string filename, std::string contents);

}  // namespace v1
