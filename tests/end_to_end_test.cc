// The real service binary, with the scripted Store and a real redis-server,
// called by a real gRPC client.
#include <grpcpp/create_channel.h>
#include <grpcpp/generic/generic_stub.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <future>
#include <thread>

#include "orvane/reconfig/v1/reconfig.grpc.pb.h"
#include "rpc/byte_buffer.h"
#include "support/ports.h"
#include "support/process.h"
#include "support/raw_call.h"
#include "support/redis_server.h"
#include "support/test_store.h"

namespace {

namespace pb = orvane::store::v1;
namespace api = orvane::reconfig::v1;
using testing_support::Process;
using testing_support::TestStore;

// Fixture running one service process per test. store_ and redis_ are built before SetUp, so their
// addresses can go into the service's environment. Because they are declared before service_, they
// are destroyed after it.
class EndToEnd : public testing::Test {
 protected:
  void SetUp() override {
    // free_port picks the port handed to the service through PORT, and the client channel below
    // dials that same port on loopback.
    port_ = testing_support::free_port();
    service_ = std::make_unique<Process>(
        ORVANE_BINARY_DIR "/orvane-reconfig-server", std::vector<std::string>{"-s"},
        std::vector<Process::EnvChange>{{"STORE_URL", "http://" + store_.address()},
                                        {"REDIS_URL", redis_.url()},
                                        {"PORT", std::to_string(port_)}});
    // The service writes "Listening on" to stderr once it is up; on timeout the assertion prints
    // everything it wrote so far.
    ASSERT_TRUE(service_->wait_for_stderr("Listening on")) << service_->stderr_text();
    channel_ = grpc::CreateChannel("127.0.0.1:" + std::to_string(port_),
                                   grpc::InsecureChannelCredentials());
    // The log line can come just before the port is bound, so the channel gets up to 10 s to
    // connect before any test runs.
    ASSERT_TRUE(channel_->WaitForConnected(std::chrono::system_clock::now() + std::chrono::seconds(10)));
  }

  // Scripts a Store answer for each method a successful reconfiguration reaches, from finding
  // device dev1 to CreateOrFindDeviceConfig returning config cfg1. Lambdas and service instances
  // answer with empty responses.
  void script_initial_configuration() {
    pb::FindDeviceResponse device;
    device.mutable_device()->set_id("dev1");
    store_.answer("FindDevice", TestStore::message(device));
    pb::FindSubscriptionResponse subscription;
    subscription.mutable_subscription()->set_id("c1l3s8en8s3p9tqkiotg");
    store_.answer("FindSubscription", TestStore::message(subscription));
    store_.answer("FindLambdas", TestStore::message(pb::FindLambdasResponse()));
    store_.answer("FindServiceInstances", TestStore::message(pb::FindServiceInstancesResponse()));
    pb::CreateOrFindDeviceConfigResponse created;
    created.mutable_device_config()->set_id("cfg1");
    created.set_hash_md5("0123456789abcdef");
    store_.answer("CreateOrFindDeviceConfig", TestStore::message(created));
  }

  // Sends ReconfigureDevice for dev1 on the shared channel and fills the caller's response. The
  // deadline is relative to now: 30 s unless a test passes a shorter one.
  grpc::Status reconfigure(api::ReconfigureDeviceResponse& response,
                           std::chrono::milliseconds deadline = std::chrono::seconds(30)) {
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + deadline);
    api::ReconfigureDeviceRequest request;
    request.set_device_id("dev1");
    return api::Reconfig::NewStub(channel_)->ReconfigureDevice(&context, request, &response);
  }

  TestStore store_;
  testing_support::RedisServer redis_;
  int port_ = 0;
  std::unique_ptr<Process> service_;
  std::shared_ptr<grpc::Channel> channel_;
};

TEST_F(EndToEnd, ReconfiguresADeviceAndNotifiesItsAgent) {
  // Redis does not keep published messages, so the pattern subscription must exist before the
  // call; a notification sent earlier would be lost.
  testing_support::RedisSubscriber subscriber(redis_, "d:tunnelOutbox:*");
  script_initial_configuration();

  api::ReconfigureDeviceResponse response;
  auto status = reconfigure(response);

  ASSERT_TRUE(status.ok()) << status.error_message();
  EXPECT_TRUE(response.needed_reconfig());
  EXPECT_EQ(response.device_config().id(), "cfg1");
  EXPECT_EQ(response.device().id(), "dev1");
  // The flow is expected to publish one notification to the device's outbox channel, caught
  // through the pattern.
  auto published = subscriber.next();
  ASSERT_TRUE(published.has_value());
  EXPECT_EQ(published->channel, "d:tunnelOutbox:dev1");
  // Compared byte for byte; the payload ends with the config id cfg1 that the Store returned.
  EXPECT_EQ(published->payload, "\x3a\x06\x0a\x04" "cfg1");
}

TEST_F(EndToEnd, StoreStatusesReachTheCaller) {
  // Only FindDevice is scripted, so the flow must stop at its NOT_FOUND.
  store_.answer("FindDevice", TestStore::status(grpc::StatusCode::NOT_FOUND, "device dev1 not found"));
  api::ReconfigureDeviceResponse response;
  auto status = reconfigure(response);
  // Both the code and the message of the Store's status reach the caller unchanged.
  EXPECT_EQ(status.error_code(), grpc::StatusCode::NOT_FOUND);
  EXPECT_EQ(status.error_message(), "device dev1 not found");
}

TEST_F(EndToEnd, APassedDeadlineStopsTheFlowAtItsNextWait) {
  pb::FindDeviceResponse device;
  device.mutable_device()->set_id("dev1");
  // The Store holds FindDevice for 1500 ms, while the caller below waits only 200 ms.
  store_.answer("FindDevice", TestStore::message(device).after(std::chrono::milliseconds(1500)));

  api::ReconfigureDeviceResponse response;
  auto status = reconfigure(response, std::chrono::milliseconds(200));

  EXPECT_EQ(status.error_code(), grpc::StatusCode::DEADLINE_EXCEEDED);
  // The Store's late answer is not followed by any further Store call.
  for (int i = 0; i < 300 && store_.in_flight() > 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The loop above waits up to 3 s (300 × 10 ms) for the late FindDevice answer to be delivered.
  // These further 200 ms give any following Store call time to show up.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // Only FindDevice was called, so the flow ended at the wait after it.
  EXPECT_EQ(store_.methods(), std::vector<std::string>{"FindDevice"});
  // After abandoning the flow, the service still answers Noop with an empty body.
  EXPECT_TRUE(testing_support::raw_call(channel_, "/orvane.reconfig.v1.Reconfig/Noop", "").status.ok());
}

TEST_F(EndToEnd, CallsRunInParallelWhileTheStoreIsSlow) {
  // Every FindDevice is held 500 ms, so all calls pile up at the Store at once unless the service
  // handles them one at a time.
  store_.answer_always("FindDevice", TestStore::status(grpc::StatusCode::NOT_FOUND, "slow")
                                         .after(std::chrono::milliseconds(500)));
  constexpr int kCalls = 200;
  grpc::GenericStub stub(channel_);
  std::vector<std::unique_ptr<grpc::ClientContext>> contexts;
  std::vector<grpc::ByteBuffer> responses(kCalls);
  // The empty request is shared by every call; each call has its own context and response slot.
  grpc::ByteBuffer request = rpc::to_byte_buffer("");
  // The completion callbacks run on gRPC threads while the loop below reads the counters, hence
  // atomics.
  std::atomic<int> not_found{0}, done{0};
  for (int i = 0; i < kCalls; ++i) {
    contexts.push_back(std::make_unique<grpc::ClientContext>());
    stub.UnaryCall(contexts.back().get(), "/orvane.reconfig.v1.Reconfig/ReconfigureDevice",
                   grpc::StubOptions(), &request, &responses[i], [&](grpc::Status status) {
                     if (status.error_code() == grpc::StatusCode::NOT_FOUND) ++not_found;
                     ++done;
                   });
  }
  int most_waiting = 0;
  while (done < kCalls) {
    // Sampled every 5 ms. With each call held 500 ms, a service that runs calls in parallel has
    // all 200 waiting together at some sample.
    most_waiting = std::max(most_waiting, store_.in_flight());
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(not_found, kCalls);
  // Equals kCalls only when every call was pending at the Store at the same moment.
  EXPECT_EQ(most_waiting, kCalls);
}

TEST_F(EndToEnd, SigtermLetsTheCallInProgressFinish) {
  store_.answer("FindDevice", TestStore::status(grpc::StatusCode::NOT_FOUND, "late")
                                  .after(std::chrono::milliseconds(800)));
  // The call runs on its own thread so that the signal can be sent while it waits.
  auto call = std::async(std::launch::async, [this] {
    api::ReconfigureDeviceResponse response;
    return reconfigure(response);
  });
  while (store_.in_flight() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));

  // Sent only after the loop above has seen the call reach the Store.
  service_->signal(SIGTERM);

  // The caller gets the Store's "late" status 800 ms after its request, so the call in progress
  // was answered instead of cut off.
  EXPECT_EQ(call.get().error_message(), "late");
  // After finishing that call, the service exits with status 0.
  EXPECT_EQ(service_->wait(), 0);
}

}  // namespace
