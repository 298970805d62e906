// orvane-reconfig noop: one Noop call, usable as a liveness probe.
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

// Truncates toward zero: 1.5 s gives 1500 ms, and 0.0004 s gives 0 ms.
std::chrono::milliseconds as_milliseconds(double seconds) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::duration<double>(seconds));
}

}  // namespace

int run_noop(const NoopOptions& options) {
  ReconfigClient client(grpc::CreateChannel(options.address, grpc::InsecureChannelCredentials()));
  rpc::QueueThread queue;
  const auto answer =
      queue.run(client.noop(std::chrono::system_clock::now() + as_milliseconds(options.timeout_seconds)));
  if (answer.ok()) return 0;
  // Only a failure prints; success exits 0 silently, which is all a liveness probe checks.
  std::cerr << "noop failed: " << code_name(answer.status().error_code()) << ": "
            << answer.status().error_message() << std::endl;
  return 1;
}

}  // namespace cli
