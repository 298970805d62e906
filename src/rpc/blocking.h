// Work that must block (a synchronous Redis exchange) runs on a small pool of
// threads of its own, never on a queue's thread:
//
//   grpc::Status published = co_await run_blocking(pool, [&] { return publish(...); });
//
// The flow suspends, the pool runs the function, and the result is handed
// back to the flow's queue with an alarm, so the flow resumes on its own
// thread. The function's captures must outlive the wait (they live in the
// awaiting frame, which they do when captured by reference from it).
#pragma once

#include <grpc/support/time.h>
#include <grpcpp/alarm.h>

#include <condition_variable>
#include <coroutine>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <vector>

#include "rpc/completion.h"
#include "rpc/task.h"

namespace rpc {

class BlockingPool {
 public:
  explicit BlockingPool(int threads);
  ~BlockingPool();  // finishes the queued work, then joins
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  void submit(std::function<void()> work);

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

template <class F>
class [[nodiscard]] RunBlocking final : public Completion {
 public:
  using Value = std::invoke_result_t<F&>;

  RunBlocking(BlockingPool& pool, F work) : pool_(pool), work_(std::move(work)) {}

  bool await_ready() const noexcept { return false; }
  template <ScopedPromise P>
  void await_suspend(std::coroutine_handle<P> handle) {
    handle_ = handle;
    grpc::CompletionQueue* queue = handle.promise().scope->queue();
    pool_.submit([this, queue] {
      value_.emplace(work_());
      alarm_.Set(queue, gpr_inf_past(GPR_CLOCK_MONOTONIC), static_cast<Completion*>(this));
    });
  }
  Value await_resume() { return std::move(*value_); }

  void complete(bool) override { handle_.resume(); }

 private:
  BlockingPool& pool_;
  F work_;
  std::optional<Value> value_;
  grpc::Alarm alarm_;
  std::coroutine_handle<> handle_;
};

template <class F>
RunBlocking<F> run_blocking(BlockingPool& pool, F work) {
  return RunBlocking<F>(pool, std::move(work));
}

}  // namespace rpc
