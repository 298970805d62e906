/*
 * Serves every gRPC method through one generic callback service. Each call gets a self-owned
 * Reactor that reads all request messages, records the call, takes the next scripted answer and
 * replies, after an alarm when the answer has a delay. The script, the recorded calls and the
 * count of delayed calls share one mutex, because reactors run on gRPC's threads while the test
 * scripts and reads from its own thread.
 */
#include "support/test_store.h"

#include <gtest/gtest.h>
#include <grpcpp/alarm.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server_builder.h>

#include "codec/codec.h"
#include "rpc/byte_buffer.h"

namespace testing_support {
namespace {

constexpr std::string_view kPrefix = "/orvane.store.v1.Store/";

}  // namespace

// One call: reads every request message, then answers from the script.
class TestStore::Reactor final : public grpc::ServerGenericBidiReactor {
 public:
  // Reading starts at once; each OnReadDone with ok queues the next read until the client
  // half-closes.
  Reactor(TestStore& store, std::string method) : store_(store) {
    call_.method = std::move(method);
    StartRead(&request_);
  }

  void OnReadDone(bool ok) override {
    if (ok) {
      // The bytes are copied out before Clear, so the same buffer can take the next read.
      call_.requests.emplace_back(rpc::Bytes(request_).view());
      request_.Clear();
      StartRead(&request_);
      return;
    }
    // With no more requests, the answer is taken and the call recorded before replying, so calls()
    // already lists it when the client gets its response.
    answer_ = store_.next_answer(call_.method);
    store_.record(std::move(call_));
    if (answer_.delay.count() == 0) return respond();
    // waiting_ goes up before the alarm is set and down in its callback, so in_flight() counts
    // calls held by a delay; respond runs whatever the alarm's bool says.
    store_.waiting(+1);
    alarm_.Set(std::chrono::system_clock::now() + answer_.delay, [this](bool) {
      store_.waiting(-1);
      respond();
    });
  }

  // The reactor owns itself: CreateReactor allocates it, and it deletes itself once gRPC reports
  // the call done.
  void OnDone() override { delete this; }

 private:
  void respond() {
    // A non-OK status, or an OK answer without a message such as empty(), finishes with the status
    // alone.
    if (!answer_.status.ok() || !answer_.message) return Finish(answer_.status);
    response_ = rpc::to_byte_buffer(*answer_.message);
    StartWriteAndFinish(&response_, grpc::WriteOptions(), grpc::Status::OK);
  }

  TestStore& store_;
  TestStore::Call call_;
  grpc::ByteBuffer request_;
  grpc::ByteBuffer response_;
  TestStore::Answer answer_;
  grpc::Alarm alarm_;
};


class TestStore::Service final : public grpc::CallbackGenericService {
 public:
  explicit Service(TestStore& store) : store_(store) {}

  // The service prefix is cut off, so /orvane.store.v1.Store/FindDevice is scripted as FindDevice;
  // paths of other services keep their full name.
  grpc::ServerGenericBidiReactor* CreateReactor(grpc::GenericCallbackServerContext* context) override {
    std::string method = context->method();
    if (method.rfind(kPrefix, 0) == 0) method.erase(0, kPrefix.size());
    return new Reactor(store_, std::move(method));
  }

 private:
  TestStore& store_;
};

TestStore::Answer TestStore::message(const google::protobuf::Message& message) {
  return bytes(codec::encode(message));
}

TestStore::Answer TestStore::bytes(std::string encoded) {
  Answer answer;
  answer.message = std::move(encoded);
  return answer;
}

TestStore::Answer TestStore::status(grpc::StatusCode code, std::string text) {
  Answer answer;
  answer.status = grpc::Status(code, std::move(text));
  return answer;
}

TestStore::Answer TestStore::empty() { return Answer{}; }

TestStore::TestStore() : service_(std::make_unique<Service>(*this)) {
  grpc::ServerBuilder builder;
  // Port 0 lets the system choose a free port, which BuildAndStart writes into port_.
  builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port_);
  builder.RegisterCallbackGenericService(service_.get());
  server_ = builder.BuildAndStart();
  // A failed start is recorded as a test failure rather than thrown.
  if (server_ == nullptr) ADD_FAILURE() << "the test Store could not start";
}

TestStore::~TestStore() {
  // A deadline of now cancels calls still pending instead of waiting for them.
  server_->Shutdown(std::chrono::system_clock::now());
  server_->Wait();
}

std::string TestStore::address() const { return "127.0.0.1:" + std::to_string(port_); }

std::shared_ptr<grpc::Channel> TestStore::channel() const {
  return grpc::CreateChannel(address(), grpc::InsecureChannelCredentials());
}

void TestStore::answer(const std::string& method, Answer answer) {
  std::lock_guard lock(mutex_);
  script_[method].push_back(std::move(answer));
}

void TestStore::answer_always(const std::string& method, Answer answer) {
  std::lock_guard lock(mutex_);
  always_[method] = std::move(answer);
}

TestStore::Answer TestStore::next_answer(const std::string& method) {
  std::lock_guard lock(mutex_);
  // operator[] leaves an empty queue in the map for a method never scripted.
  auto& queue = script_[method];
  if (!queue.empty()) {
    Answer answer = std::move(queue.front());
    queue.pop_front();
    return answer;
  }
  // answer_always applies only once the method's scripted queue is empty, and it is copied, so it
  // serves every later call.
  if (auto always = always_.find(method); always != always_.end()) return always->second;
  ADD_FAILURE() << "unscripted Store call " << method;
  return status(grpc::StatusCode::UNIMPLEMENTED, "unscripted call " + method);
}

void TestStore::record(Call call) {
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(call));
}

std::vector<TestStore::Call> TestStore::calls() const {
  std::lock_guard lock(mutex_);
  // A copy taken under the lock, so the caller can read it while calls go on.
  return calls_;
}

std::vector<std::string> TestStore::methods() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> names;
  for (const auto& call : calls_) names.push_back(call.method);
  return names;
}

void TestStore::waiting(int change) {
  std::lock_guard lock(mutex_);
  waiting_ += change;
}

int TestStore::in_flight() const {
  std::lock_guard lock(mutex_);
  return waiting_;
}

}  // namespace testing_support
