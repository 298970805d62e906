// The serving side of the call machinery.
//
// Methods are registered raw: each request reaches its handler as the bytes
// that arrived, in the same completion as the call itself, and the handler
// answers bytes or a status. Paths that name no registered method are refused
// by gRPC itself (UNIMPLEMENTED). Compression is not supported: a compressed
// request is refused by gRPC.
//
// One completion queue and one polling thread per core. Each accepted call
// runs as a coroutine on the queue it arrived on; the coroutine frame owns the
// call's ServerContext, request, responder and CallScope, and ends only after
// gRPC has reported the call done. When the caller cancels or its deadline
// passes, the scope is cancelled: the outbound call in flight is cancelled
// and the flow ends at its next wait.
#pragma once

#include <grpcpp/server.h>
#include <grpcpp/server_context.h>
#include <grpcpp/support/byte_buffer.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "rpc/result.h"
#include "rpc/task.h"

namespace rpc {

using UnaryHandler = std::function<Task<Result<grpc::ByteBuffer>>(const grpc::ByteBuffer& request)>;

struct UnaryMethod {
  std::string path;  // "/package.Service/Method"
  UnaryHandler handler;
};

class Server {
 public:
  // Binds `address` and starts serving; null, with `error` set, when it
  // cannot bind.
  static std::unique_ptr<Server> start(const std::string& address,
                                       std::vector<UnaryMethod> methods, std::string& error,
                                       int threads = static_cast<int>(std::thread::hardware_concurrency()));
  ~Server();

  int port() const { return port_; }

  // Stops accepting calls, lets those in progress finish for up to `grace`,
  // cancels the rest, waits for every flow to end and drains the queues.
  void shutdown(std::chrono::milliseconds grace);
  // Blocks until shutdown() has finished.
  void wait();

  class Service;

 private:
  Server() = default;
  void serve(std::size_t method, grpc::ServerCompletionQueue* queue);
  Detached serve_call(std::size_t method, grpc::ServerCompletionQueue* queue);
  void flow_ended();

  std::vector<UnaryMethod> methods_;
  std::unique_ptr<Service> service_;
  std::vector<std::unique_ptr<grpc::ServerCompletionQueue>> queues_;
  std::unique_ptr<grpc::Server> server_;
  std::vector<std::thread> threads_;
  int port_ = 0;

  std::atomic<int> flows_{0};  // accepted calls whose coroutine has not ended
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::condition_variable changed_;  // signalled only while stopping: flows drained, stopped
  bool stopped_ = false;
};

}  // namespace rpc
