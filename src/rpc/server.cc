/*
 * Builds and runs the raw-method gRPC server. start() registers each path as a raw unary method
 * and builds the server with one completion queue and polling thread per requested thread. It then
 * posts, on every queue, one pending request for each method. Each serve_call coroutine, once its
 * call is accepted, posts the next request for the same method, runs the handler under its
 * CallScope and answers unless cancelled. It then waits for gRPC's done report. shutdown() waits
 * for flows_ to reach zero through flow_ended() before shutting down the queues and joining their
 * threads.
 */
#include "rpc/server.h"

#include <grpc/compression.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server_builder.h>
#include <grpcpp/support/async_unary_call.h>

#include "rpc/completion.h"

namespace rpc {

// A service whose every method is a raw unary method.
class Server::Service final : public grpc::Service {
 public:
  explicit Service(const std::vector<UnaryMethod>& methods) {
    for (std::size_t i = 0; i < methods.size(); ++i) {
      AddMethod(new grpc::internal::RpcServiceMethod(
          methods[i].path.c_str(), grpc::internal::RpcMethod::NORMAL_RPC, nullptr));
      // Index i here is the same index request() and methods_ are later addressed with.
      MarkMethodRaw(static_cast<int>(i));
    }
  }

  void request(std::size_t method, grpc::ServerContext* context, grpc::ByteBuffer* request,
               grpc::ServerAsyncResponseWriter<grpc::ByteBuffer>* responder,
               grpc::ServerCompletionQueue* queue, void* tag) {
    // The same queue receives the new call's events and the acceptance completion.
    RequestAsyncUnary(static_cast<int>(method), context, request, responder, queue, queue, tag);
  }
};

namespace {

// Reported by gRPC once per accepted call, when it is over for whatever reason.
class CallDone final : public Completion {
 public:
  CallDone(grpc::ServerContext& context, CallScope& scope) : context_(context), scope_(scope) {}

  void complete(bool) override {
    done_ = true;
    // Only a cancelled call cancels the scope; a call that finished normally leaves it untouched.
    if (context_.IsCancelled()) scope_.cancel();
    if (waiting_) waiting_.resume();
  }

  // Awaiting this waits for the report.
  bool await_ready() const noexcept { return done_; }
  // complete() may run before the flow reaches co_await done; then await_ready is already true and
  // no handle is stored.
  void await_suspend(std::coroutine_handle<> handle) noexcept { waiting_ = handle; }
  void await_resume() const noexcept {}

 private:
  grpc::ServerContext& context_;
  CallScope& scope_;
  bool done_ = false;
  std::coroutine_handle<> waiting_;
};

}  // namespace

std::unique_ptr<Server> Server::start(const std::string& address,
                                      std::vector<UnaryMethod> methods, std::string& error,
                                      int threads) {
  std::unique_ptr<Server> server(new Server);
  server->methods_ = std::move(methods);
  server->service_ = std::make_unique<Service>(server->methods_);

  grpc::ServerBuilder builder;
  // A port in use is an error, not a port to share.
  builder.AddChannelArgument(GRPC_ARG_ALLOW_REUSEPORT, 0);
  // With deflate and gzip both disabled, identity is the only supported encoding.
  builder.SetCompressionAlgorithmSupportStatus(GRPC_COMPRESS_DEFLATE, false);
  builder.SetCompressionAlgorithmSupportStatus(GRPC_COMPRESS_GZIP, false);
  // port_ stays 0 when binding fails, which the check below treats as failure.
  builder.AddListeningPort(address, grpc::InsecureServerCredentials(), &server->port_);
  builder.RegisterService(server->service_.get());
  // A thread count of zero or less, as when hardware_concurrency reports 0, still gets one queue.
  for (int i = 0; i < std::max(threads, 1); ++i) {
    server->queues_.push_back(builder.AddCompletionQueue());
  }
  server->server_ = builder.BuildAndStart();
  if (server->server_ == nullptr || server->port_ == 0) {
    error = "cannot listen on " + address;
    // Each queue is shut down and drained by poll, which returns once Next reports the queue shut
    // down.
    for (auto& queue : server->queues_) {
      queue->Shutdown();
      poll(*queue);
    }
    return nullptr;
  }

  for (auto& queue : server->queues_) {
    // One outstanding request per method per queue; each accepted call posts its successor, so the
    // count stays constant.
    for (std::size_t method = 0; method < server->methods_.size(); ++method) {
      server->serve(method, queue.get());
    }
    server->threads_.emplace_back([queue = queue.get()] { poll(*queue); });
  }
  return server;
}

Server::~Server() {
  // A running server dropped without shutdown() is stopped with no grace; shutdown() clears
  // threads_, so this does not run a second time.
  if (server_ != nullptr && !threads_.empty()) shutdown(std::chrono::milliseconds(0));
}

void Server::serve(std::size_t method, grpc::ServerCompletionQueue* queue) {
  serve_call(method, queue);
}

Detached Server::serve_call(std::size_t method, grpc::ServerCompletionQueue* queue) {
  grpc::ServerContext context;
  grpc::ByteBuffer request;
  grpc::ServerAsyncResponseWriter<grpc::ByteBuffer> responder(&context);
  CallScope scope(queue);
  CallDone done(context, scope);
  // Registered before the call is requested, as AsyncNotifyWhenDone must be called before the call
  // starts.
  context.AsyncNotifyWhenDone(&done);

  const bool accepted = co_await Step(
      [&](void* tag) { service_->request(method, &context, &request, &responder, queue, tag); });
  if (!accepted) co_return;  // shutting down: the call never started
  // Counted before the next request is posted, so flows_ covers this call for as long as its
  // handler runs.
  ++flows_;
  serve(method, queue);  // the next call of this method on this queue

  // bind(scope) runs the handler under this call's scope, which outbound calls reach through
  // current_scope().
  Result<grpc::ByteBuffer> result = co_await methods_[method].handler(request).bind(scope);
  // A cancelled call sends no answer, yet the flow still waits for the done report before its
  // frame, which owns context and responder, is released.
  if (!scope.cancelled()) {
    co_await Step([&](void* tag) {
      if (result.ok()) {
        responder.Finish(*result, grpc::Status::OK, tag);
      } else {
        responder.FinishWithError(result.status(), tag);
      }
    });
  }
  co_await done;
  flow_ended();
}

// Runs once per call: it touches the lock only while the server is stopping.
void Server::flow_ended() {
  // The notify takes the lock so a shutdown() between checking flows_ and sleeping cannot miss it.
  if (--flows_ == 0 && stopping_) {
    std::lock_guard lock(mutex_);
    changed_.notify_all();
  }
}

void Server::shutdown(std::chrono::milliseconds grace) {
  // Set before gRPC's Shutdown, so flows ending during the grace period send their notification.
  stopping_ = true;
  server_->Shutdown(std::chrono::system_clock::now() + grace);
  {
    // Cancelled flows may still be finishing work off the queues' threads.
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return flows_ == 0; });
  }
  // Shut down only after every flow has ended, so each poll drains what is left and returns,
  // letting its thread be joined.
  for (auto& queue : queues_) queue->Shutdown();
  for (auto& thread : threads_) thread.join();
  threads_.clear();
  std::lock_guard lock(mutex_);
  // Wakes any thread blocked in wait().
  stopped_ = true;
  changed_.notify_all();
}

void Server::wait() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return stopped_; });
}

}  // namespace rpc
