// A scripted Store for flow tests: a real gRPC server on a free loopback port
// that answers every call of orvane.store.v1.Store from a per-method script
// and records each call's method and request bytes, in order.
//
//   TestStore store;
//   store.answer("FindDevice", TestStore::message(found_device));
//   store.answer("FindHat", TestStore::status(grpc::StatusCode::NOT_FOUND, "no hat"));
//   ... run the flow against store.channel() ...
//   EXPECT_EQ(store.methods(), (std::vector<std::string>{"FindDevice", "FindHat"}));
//
// Answers of one method are used in the order they were scripted; a call
// with no answer left fails the test and gets UNIMPLEMENTED. answer_always()
// gives a method one answer for every call (for load). Thread-safe.
#pragma once

#include <google/protobuf/message.h>
#include <grpcpp/channel.h>
#include <grpcpp/server.h>
#include <grpcpp/support/status.h>

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

class TestStore {
 public:
  struct Answer {
    std::optional<std::string> message;  // encoded answer; none: OK without a message
    grpc::Status status;
    std::chrono::milliseconds delay{0};

    Answer after(std::chrono::milliseconds wait) && {
      delay = wait;
      return std::move(*this);
    }
  };
  static Answer message(const google::protobuf::Message& message);
  static Answer bytes(std::string encoded);
  static Answer status(grpc::StatusCode code, std::string text);
  static Answer empty();

  struct Call {
    std::string method;                 // "FindDevice"
    std::vector<std::string> requests;  // each request message as received
  };

  TestStore();
  ~TestStore();

  std::string address() const;
  std::shared_ptr<grpc::Channel> channel() const;

  void answer(const std::string& method, Answer answer);
  void answer_always(const std::string& method, Answer answer);

  std::vector<Call> calls() const;
  std::vector<std::string> methods() const;
  // Calls of `method` whose answer is still being delayed.
  int in_flight() const;

  class Service;
  class Reactor;

 private:
  friend class Reactor;
  Answer next_answer(const std::string& method);
  void record(Call call);
  void waiting(int change);

  mutable std::mutex mutex_;
  std::map<std::string, std::deque<Answer>> script_;
  std::map<std::string, Answer> always_;
  std::vector<Call> calls_;
  int waiting_ = 0;

  std::unique_ptr<Service> service_;
  std::unique_ptr<grpc::Server> server_;
  int port_ = 0;
};

}  // namespace testing_support
