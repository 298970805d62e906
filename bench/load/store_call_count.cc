/*
 * Counts the Store calls one reconfigure flow makes for each device. A CallCounter factory on the
 * Store channel tallies each call started by its method name. count_store_calls clears the tally
 * before each device, runs the flow to completion on a QueueThread and pairs a copy of the tally
 * with the flow's status, touching the tally only under the shared mutex.
 */
#include "store_call_count.h"

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/client_interceptor.h>

#include <memory>
#include <mutex>
#include <string_view>

#include "rpc/queue_thread.h"
#include "v1/reconfigure_device.h"

namespace bench {
namespace {

// Counts the calls started on the channel by method name; adds no
// interceptor to the calls themselves.
class CallCounter final : public grpc::experimental::ClientInterceptorFactoryInterface {
 public:
  explicit CallCounter(std::map<std::string, int>& counts, std::mutex& mutex)
      : counts_(counts), mutex_(mutex) {}

  grpc::experimental::Interceptor* CreateClientInterceptor(
      grpc::experimental::ClientRpcInfo* info) override {
    const std::string_view path = info->method();
    std::lock_guard lock(mutex_);
    // Keeps the part after the last slash: "/package.Service/Method" is counted as "Method".
    ++counts_[std::string(path.substr(path.rfind('/') + 1))];
    // Returning nullptr attaches nothing to the call; its creation is the only thing counted.
    return nullptr;
  }

 private:
  std::map<std::string, int>& counts_;
  std::mutex& mutex_;
};

}  // namespace

int StoreCalls::total() const {
  int sum = 0;
  for (const auto& [method, calls] : methods) sum += calls;
  return sum;
}

std::vector<StoreCalls> count_store_calls(const std::string& store_address,
                                          v1::RedisClient redis,
                                          const std::vector<std::string>& device_ids) {
  std::map<std::string, int> counts;
  std::mutex mutex;
  std::vector<std::unique_ptr<grpc::experimental::ClientInterceptorFactoryInterface>> counters;
  counters.push_back(std::make_unique<CallCounter>(counts, mutex));
  // counters is moved into the channel; counts and mutex outlive the server here.
  const v1::DeviceReconfigGrpcServerV1 server{
      std::move(redis),
      grpc::experimental::CreateCustomChannelWithInterceptors(
          store_address, grpc::InsecureChannelCredentials(), grpc::ChannelArguments(),
          std::move(counters))};

  rpc::QueueThread queue;
  std::vector<StoreCalls> found;
  for (const std::string& id : device_ids) {
    {
      std::lock_guard lock(mutex);
      counts.clear();
    }
    orvane::reconfig::v1::ReconfigureDeviceRequest request;
    request.set_device_id(id);
    // queue.run waits for the flow to finish, so the counts that follow belong to this device
    // alone.
    const auto answer = queue.run(v1::reconfigure_device::handle(server, request));
    std::lock_guard lock(mutex);
    found.push_back({id, answer.ok() ? grpc::Status::OK : answer.status(), counts});
  }
  return found;
}

}  // namespace bench
