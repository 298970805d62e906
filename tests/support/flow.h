// What a flow test needs: the scripted Store, a queue to run the flow on, and
// the server object pointing at that Store.
#pragma once

#include <grpcpp/create_channel.h>
#include <gtest/gtest.h>

#include <string>

#include "rpc/queue_thread.h"
#include "support/test_store.h"
#include "v1/server.h"

namespace testing_support {

class FlowTest : public testing::Test {
 protected:
  // Builds the server object; `redis_url` points nowhere by default.
  explicit FlowTest(const std::string& redis_url = "redis://127.0.0.1:1")
      : server_{std::get<v1::RedisClient>(v1::RedisClient::from_url(redis_url)), store_.channel()} {}

  template <class T>
  T run(rpc::Task<T> task) {
    return queue_.run(std::move(task));
  }

  // The request of the `index`-th recorded call, decoded as `Message`.
  template <class Message>
  Message request(std::size_t index, std::size_t message = 0) const {
    Message decoded;
    auto calls = store_.calls();
    EXPECT_LT(index, calls.size());
    if (index < calls.size() && message < calls[index].requests.size()) {
      EXPECT_TRUE(decoded.ParseFromString(calls[index].requests[message]));
    }
    return decoded;
  }

  TestStore store_;
  rpc::QueueThread queue_;
  v1::DeviceReconfigGrpcServerV1 server_;
};

}  // namespace testing_support
