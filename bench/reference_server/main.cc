// orvane-reference-server: the bare framework ceiling the service's serving
// is measured against. Noop on gRPC's generated typed completion-queue
// service, one ServerCompletionQueue and polling thread per core, each call
// answered at once with an empty NoopResponse; no decoding of our own, no
// coroutine, no per-call bookkeeping. ReconfigureDevice is never served.
// Listens on 0.0.0.0:--port until SIGTERM or SIGINT.
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>
#include <grpcpp/server_context.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <csignal>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "orvane/reconfig/v1/reconfig.grpc.pb.h"

namespace {

namespace api = orvane::reconfig::v1;

// One Noop call from its request to its answer; the call is its own tag.
class NoopCall {
 public:
  NoopCall(api::Reconfig::AsyncService& service, grpc::ServerCompletionQueue* queue)
      : service_(service), queue_(queue), responder_(&context_) {
    service_.RequestNoop(&context_, &request_, &responder_, queue_, queue_, this);
  }

  void proceed(bool ok) {
    if (!ok || answered_) {
      delete this;
      return;
    }
    new NoopCall(service_, queue_);  // the next call on this queue
    answered_ = true;
    responder_.Finish(response_, grpc::Status::OK, this);
  }

 private:
  api::Reconfig::AsyncService& service_;
  grpc::ServerCompletionQueue* queue_;
  grpc::ServerContext context_;
  api::NoopRequest request_;
  api::NoopResponse response_;
  grpc::ServerAsyncResponseWriter<api::NoopResponse> responder_;
  bool answered_ = false;
};

void poll(grpc::ServerCompletionQueue* queue) {
  void* tag = nullptr;
  bool ok = false;
  while (queue->Next(&tag, &ok)) static_cast<NoopCall*>(tag)->proceed(ok);
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  CLI::App app{"orvane-reference-server: Noop on gRPC's typed completion-queue API, for comparison",
               "orvane-reference-server"};
  app.add_option("--port", port, "TCP port to listen on (0: any free one)")->capture_default_str();
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    return app.exit(error) == 0 ? 0 : 1;
  }

  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);  // before any thread starts

  api::Reconfig::AsyncService service;
  grpc::ServerBuilder builder;
  int bound_port = 0;
  builder.AddListeningPort("0.0.0.0:" + std::to_string(port), grpc::InsecureServerCredentials(),
                           &bound_port);
  builder.RegisterService(&service);
  std::vector<std::unique_ptr<grpc::ServerCompletionQueue>> queues;
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  for (unsigned i = 0; i < cores; ++i) queues.push_back(builder.AddCompletionQueue());
  const std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  if (server == nullptr || bound_port == 0) {
    std::cerr << "Error: cannot listen on port " << port << std::endl;
    return 1;
  }
  std::cerr << "Listening on 0.0.0.0:" << bound_port << std::endl;

  std::vector<std::thread> pollers;
  for (auto& queue : queues) {
    new NoopCall(service, queue.get());
    pollers.emplace_back(poll, queue.get());
  }

  int signal = 0;
  sigwait(&stop_signals, &signal);
  server->Shutdown();
  for (auto& queue : queues) queue->Shutdown();
  for (auto& poller : pollers) poller.join();
  return 0;
}
