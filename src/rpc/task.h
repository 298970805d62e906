// Coroutines that carry one call's flow.
//
// Task<T> is a lazily started coroutine that produces a T; awaiting it runs it
// to completion and resumes the awaiting coroutine by symmetric transfer.
// Detached is the root of a flow: it starts at once and frees its own frame
// when it ends.
//
// Every coroutine of a flow knows the CallScope of the call it serves: the
// completion queue whose single polling thread resumes it, and whether the
// call has been cancelled. A Task inherits the scope of the coroutine that
// awaits it; a root binds one with `scoped`. Awaitables read the scope from
// the awaiting coroutine's promise, so flows never pass queues around.
//
// Thread rule: a flow runs only on its queue's thread, so nothing in a flow
// needs a lock. Code that blocks goes through rpc::run_blocking.
#pragma once

#include <grpcpp/client_context.h>
#include <grpcpp/completion_queue.h>

#include <concepts>
#include <coroutine>
#include <exception>
#include <optional>
#include <utility>

namespace rpc {

// What one call's flow shares with the machinery. Owned by the root coroutine.
class CallScope {
 public:
  explicit CallScope(grpc::CompletionQueue* queue) : queue_(queue) {}
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;

  grpc::CompletionQueue* queue() const { return queue_; }
  bool cancelled() const { return cancelled_; }

  // The caller went away or its deadline passed: the outbound call in flight
  // is cancelled and the flow ends at its next wait.
  void cancel() {
    cancelled_ = true;
    if (outbound_ != nullptr) outbound_->TryCancel();
  }
  void set_outbound(grpc::ClientContext* context) { outbound_ = context; }

 private:
  grpc::CompletionQueue* queue_;
  bool cancelled_ = false;
  grpc::ClientContext* outbound_ = nullptr;
};

struct PromiseBase {
  CallScope* scope = nullptr;
};

template <class P>
concept ScopedPromise = std::derived_from<P, PromiseBase>;

// Awaiting this yields the scope of the awaiting coroutine.
struct CurrentScope {
  CallScope* scope = nullptr;
  bool await_ready() const noexcept { return false; }
  template <ScopedPromise P>
  bool await_suspend(std::coroutine_handle<P> handle) noexcept {
    scope = handle.promise().scope;
    return false;
  }
  CallScope* await_resume() const noexcept { return scope; }
};
inline CurrentScope current_scope() { return {}; }

template <class T>
class [[nodiscard]] Task {
 public:
  struct promise_type : PromiseBase {
    std::optional<T> value;
    std::coroutine_handle<> continuation;

    Task get_return_object() { return Task(Handle::from_promise(*this)); }
    std::suspend_always initial_suspend() noexcept { return {}; }
    auto final_suspend() noexcept {
      struct Resume {
        bool await_ready() noexcept { return false; }
        std::coroutine_handle<> await_suspend(Handle done) noexcept {
          return done.promise().continuation;
        }
        void await_resume() noexcept {}
      };
      return Resume{};
    }
    template <class U>
    void return_value(U&& result) {
      value.emplace(std::forward<U>(result));
    }
    void unhandled_exception() noexcept { std::terminate(); }
  };
  using Handle = std::coroutine_handle<promise_type>;

  Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
  Task& operator=(Task&&) = delete;
  ~Task() {
    if (handle_) handle_.destroy();
  }

  // Runs the task under `scope` instead of the awaiting coroutine's.
  Task&& bind(CallScope& scope) && {
    handle_.promise().scope = &scope;
    return std::move(*this);
  }

  bool await_ready() const noexcept { return false; }
  template <ScopedPromise P>
  std::coroutine_handle<> await_suspend(std::coroutine_handle<P> awaiting) noexcept {
    auto& promise = handle_.promise();
    if (promise.scope == nullptr) promise.scope = awaiting.promise().scope;
    promise.continuation = awaiting;
    return handle_;
  }
  T await_resume() { return std::move(*handle_.promise().value); }

 private:
  explicit Task(Handle handle) : handle_(handle) {}
  Handle handle_;
};

// The root coroutine of a flow; owns itself.
struct Detached {
  struct promise_type : PromiseBase {
    Detached get_return_object() noexcept { return {}; }
    std::suspend_never initial_suspend() noexcept { return {}; }
    std::suspend_never final_suspend() noexcept { return {}; }
    void return_void() noexcept {}
    void unhandled_exception() noexcept { std::terminate(); }
  };
};

}  // namespace rpc
