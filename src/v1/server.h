// The server object every call shares: the Redis client handle and the
// channel to the Store. Built once at start-up, then only read.
#pragma once

#include <grpcpp/channel.h>

#include <memory>

#include "v1/redis_client.h"

namespace v1 {

struct DeviceReconfigGrpcServerV1 {
  RedisClient redis_client;
  std::shared_ptr<grpc::Channel> store_channel;
};

}  // namespace v1
