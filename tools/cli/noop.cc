// orvane-reconfig noop: one Noop call, usable as a liveness probe.
#include <grpcpp/client_context.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>

#include <chrono>
#include <iostream>

#include "code_name.h"
#include "commands.h"
#include "reconfig_client.h"
#include "rpc/queue_thread.h"

namespace cli {
namespace {

// Gives every call this process starts a deadline `timeout` after its
// context is made. The call machinery sends its calls without a deadline, and
// a timeout in the channel's service config fires about a second early in
// this gRPC (grpc/grpc#34547).
class DeadlineOnEveryCall final : public grpc::ClientContext::GlobalCallbacks {
 public:
  explicit DeadlineOnEveryCall(std::chrono::milliseconds timeout) : timeout_(timeout) {}

  void DefaultConstructor(grpc::ClientContext* context) override {
    context->set_deadline(std::chrono::system_clock::now() + timeout_);
  }
  void Destructor(grpc::ClientContext*) override {}

 private:
  const std::chrono::milliseconds timeout_;
};

std::chrono::milliseconds as_milliseconds(double seconds) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::duration<double>(seconds));
}

}  // namespace

int run_noop(const NoopOptions& options) {
  // gRPC takes these callbacks once per process and keeps them to its end.
  static DeadlineOnEveryCall deadline(as_milliseconds(options.timeout_seconds));
  grpc::ClientContext::SetGlobalCallbacks(&deadline);

  ReconfigClient client(grpc::CreateChannel(options.address, grpc::InsecureChannelCredentials()));
  rpc::QueueThread queue;
  const auto answer = queue.run(client.noop());
  if (answer.ok()) return 0;
  std::cerr << "noop failed: " << code_name(answer.status().error_code()) << ": "
            << answer.status().error_message() << std::endl;
  return 1;
}

}  // namespace cli
