// Completion-queue tags.
//
// Every tag handed to gRPC is a Completion; the thread polling a queue calls
// complete() with the event's `ok`. Step turns one tagged gRPC operation into
// an awaitable:
//
//   bool ok = co_await Step([&](void* tag) { responder.Finish(response, status, tag); });
//
// The operation may complete before await_suspend returns (a flow may start
// from a thread other than the queue's), so nothing touches the awaiter after
// the operation is started.
#pragma once

#include <coroutine>
#include <utility>

namespace rpc {

class Completion {
 public:
  virtual void complete(bool ok) = 0;

 protected:
  ~Completion() = default;
};

template <class Start>
class [[nodiscard]] Step final : public Completion {
 public:
  explicit Step(Start start) : start_(std::move(start)) {}

  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> handle) {
    handle_ = handle;
    start_(static_cast<void*>(static_cast<Completion*>(this)));
  }
  bool await_resume() const noexcept { return ok_; }

  void complete(bool ok) override {
    ok_ = ok;
    handle_.resume();
  }

 private:
  Start start_;
  std::coroutine_handle<> handle_;
  bool ok_ = false;
};

// Polls `queue` until it is shut down and drained.
template <class Queue>
void poll(Queue& queue) {
  void* tag = nullptr;
  bool ok = false;
  while (queue.Next(&tag, &ok)) static_cast<Completion*>(tag)->complete(ok);
}

}  // namespace rpc
