// A completion queue with a polling thread of its own, for running flows
// outside a server: the command-line client, tests and benchmarks.
#pragma once

#include <grpcpp/completion_queue.h>

#include <future>
#include <thread>

#include "rpc/completion.h"
#include "rpc/task.h"

namespace rpc {

// Runs `task` under a scope of its own on `queue` and hands its result to
// `done`, on the queue's thread.
template <class T, class Done>
Detached spawn(grpc::CompletionQueue* queue, Task<T> task, Done done) {
  CallScope scope(queue);
  done(co_await std::move(task).bind(scope));
}

class QueueThread {
 public:
  QueueThread() : thread_([this] { poll(queue_); }) {}
  ~QueueThread() {
    queue_.Shutdown();
    thread_.join();
  }
  QueueThread(const QueueThread&) = delete;
  QueueThread& operator=(const QueueThread&) = delete;

  grpc::CompletionQueue* queue() { return &queue_; }

  // Runs `task` on this queue and blocks the calling thread until it ends.
  template <class T>
  T run(Task<T> task) {
    std::promise<T> result;
    spawn(&queue_, std::move(task), [&result](T value) { result.set_value(std::move(value)); });
    return result.get_future().get();
  }

 private:
  grpc::CompletionQueue queue_;
  std::thread thread_;
};

}  // namespace rpc
