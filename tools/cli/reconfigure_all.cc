#include "reconfigure_all.h"

#include <grpc/support/time.h>
#include <grpcpp/alarm.h>

#include <future>

#include "rpc/completion.h"

namespace cli {
namespace {

using Clock = std::chrono::steady_clock;

// Keeps `concurrency` calls in flight: each ending call starts the next.
// Lives on the caller's stack until the last outcome; its state is touched
// only on the queue's thread, so it needs no lock.
class Batch final : public rpc::Completion {
 public:
  Batch(ReconfigClient& client, grpc::CompletionQueue* queue, const std::vector<std::string>& ids,
        const std::function<void(Outcome)>& on_outcome)
      : client_(client), queue_(queue), ids_(ids), on_outcome_(on_outcome) {}

  void run(int concurrency) {
    if (ids_.empty()) return;
    concurrency_ = static_cast<std::size_t>(concurrency);
    // The first calls start from the queue's thread, like all the others.
    alarm_.Set(queue_, gpr_inf_past(GPR_CLOCK_MONOTONIC), static_cast<rpc::Completion*>(this));
    all_ended_.get_future().wait();
  }

  void complete(bool) override {
    while (next_ < ids_.size() && next_ < concurrency_) start_next();
  }

 private:
  void start_next() {
    const std::string& id = ids_[next_++];
    const Clock::time_point started = Clock::now();
    rpc::spawn(queue_, client_.reconfigure_device(id),
               [this, &id, started](rpc::Result<api::ReconfigureDeviceResponse> answer) {
                 on_outcome_({id, std::move(answer), Clock::now() - started});
                 if (next_ < ids_.size()) start_next();
                 // The batch may be gone once the caller is released: nothing after this.
                 if (++ended_ == ids_.size()) all_ended_.set_value();
               });
  }

  ReconfigClient& client_;
  grpc::CompletionQueue* queue_;
  const std::vector<std::string>& ids_;
  const std::function<void(Outcome)>& on_outcome_;
  std::size_t concurrency_ = 1;
  std::size_t next_ = 0;
  std::size_t ended_ = 0;
  grpc::Alarm alarm_;
  std::promise<void> all_ended_;
};

}  // namespace

void reconfigure_all(ReconfigClient& client, rpc::QueueThread& queue,
                     const std::vector<std::string>& ids, int concurrency,
                     const std::function<void(Outcome)>& on_outcome) {
  Batch(client, queue.queue(), ids, on_outcome).run(concurrency);
}

}  // namespace cli
