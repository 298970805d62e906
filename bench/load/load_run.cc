/*
 * Drives one load run. The constructor opens one channel per connection and wraps each in a
 * generic stub. run() spawns `concurrency` coroutine slots, spread round-robin over the lanes'
 * queue threads and the stubs. Each slot loops, asking take_call whether to start another call,
 * and records the answer in its lane when the phase or a taken ticket says it counts. The shared
 * atomic phase_ moves from warmup to measuring, and in duration mode to stopping, on the calling
 * thread; in call-count mode the slots end by themselves once tickets_ runs out. When every slot
 * has reported through slot_ended, the lanes are summed into one report.
 */
#include "load_run.h"

#include <grpcpp/create_channel.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/security/credentials.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "rpc/client.h"
#include "rpc/queue_thread.h"

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;

// Only moves forward: warmup, then measuring when the window opens, then stopping, which only
// duration mode sets.
enum class Phase { warmup, measuring, stopping };

// ReconfigureDeviceResponse.needed_reconfig is field 1, so when it is true
// the answer starts with its tag and value.
bool says_needed_reconfig(const grpc::ByteBuffer& answer) {
  std::vector<grpc::Slice> slices;
  // Only the first slice is looked at; a failed dump, no slices or fewer than two bytes in it all
  // read as false.
  if (!answer.Dump(&slices).ok() || slices.empty() || slices[0].size() < 2) return false;
  return slices[0].begin()[0] == 0x08 && slices[0].begin()[1] == 0x01;
}

// What the calls of one queue thread add up to. Touched only by that thread
// until every call has ended.
struct Lane {
  std::unique_ptr<rpc::QueueThread> queue = std::make_unique<rpc::QueueThread>();
  std::vector<std::chrono::nanoseconds> latencies;
  std::map<grpc::StatusCode, Failures> failures;
  long needed_reconfig = 0;

  // Every counted call adds its latency, failed or not; for each status code the first failure's
  // message is kept and later ones only raise the count.
  void record(const rpc::Result<grpc::ByteBuffer>& answer, std::chrono::nanoseconds took) {
    latencies.push_back(took);
    if (!answer.ok()) {
      Failures& failed = failures[answer.status().error_code()];
      if (failed.count++ == 0) failed.first_message = answer.status().error_message();
    } else if (says_needed_reconfig(*answer)) {
      ++needed_reconfig;
    }
  }
};

// `number` makes each channel's arguments differ from the others', e.g. 8 connections get the
// values 0 through 7.
std::shared_ptr<grpc::Channel> own_connection(const std::string& address, int number) {
  grpc::ChannelArguments args;
  // Channels with distinct arguments and no shared subchannel pool each open
  // their own connection.
  args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
  args.SetInt("orvane.bench.connection", number);
  return grpc::CreateCustomChannel(address, grpc::InsecureChannelCredentials(), args);
}

class Run {
 public:
  // lanes_ gets one Lane per queue thread; the constructor waits up to five seconds on each
  // channel in turn before making its stub.
  explicit Run(const LoadSettings& settings) : settings_(settings), lanes_(settings.queue_threads) {
    for (int number = 0; number < settings.connections; ++number) {
      auto channel = own_connection(settings.address, number);
      channel->WaitForConnected(std::chrono::system_clock::now() + std::chrono::seconds(5));
      stubs_.push_back(std::make_unique<grpc::GenericStub>(channel));
    }
    // tickets_ is the number of measured calls still to start; in duration mode it stays 0 and
    // take_call never reads it.
    if (settings.calls) tickets_ = *settings.calls;
  }

  LoadReport run() {
    LoadReport report;
    std::optional<PeakSampler> sampler;
    std::optional<std::chrono::nanoseconds> cpu_before;
    Clock::time_point window_start;
    auto begin_window = [&] {
      if (settings_.server_pid) {
        cpu_before = cpu_time(*settings_.server_pid);
        sampler.emplace(*settings_.server_pid, std::chrono::milliseconds(100));
      }
      window_start = Clock::now();
      phase_ = Phase::measuring;
    };

    // With no warm-up the window opens before any slot starts, so the very first calls count.
    if (settings_.warmup.count() <= 0) begin_window();
    start_slots();
    if (settings_.warmup.count() > 0) {
      std::this_thread::sleep_for(settings_.warmup);
      begin_window();
    }
    // In duration mode, stopping closes the window at once: calls still in flight finish later,
    // are not recorded and fall outside report.window. In call mode the slots end on their own
    // once the tickets run out.
    if (!settings_.calls) {
      std::this_thread::sleep_for(settings_.duration);
      phase_ = Phase::stopping;
    } else {
      wait_for_slots();
    }
    report.window = Clock::now() - window_start;
    if (settings_.server_pid) {
      const auto cpu_after = cpu_time(*settings_.server_pid);
      if (cpu_before && cpu_after) report.server_cpu = *cpu_after - *cpu_before;
      // sampler is present here because begin_window has run by now with the same server_pid.
      report.server_peaks = sampler->stop();
    }
    // Needed in duration mode before the lanes are read; in call mode the slots have already ended
    // and it returns at once.
    wait_for_slots();
    if (settings_.server_pid) {
      report.server_after = memory_and_threads(*settings_.server_pid);
      report.server_threads_by_name = threads_by_name(*settings_.server_pid);
    }

    for (Lane& lane : lanes_) add_up(lane, report);
    std::sort(report.latencies.begin(), report.latencies.end());
    report.calls = static_cast<long>(report.latencies.size());
    report.most_in_flight = most_in_flight_;
    return report;
  }

 private:
  void start_slots() {
    slots_left_ = settings_.concurrency;
    for (int index = 0; index < settings_.concurrency; ++index) {
      // Round-robin: with 64 slots, 2 lanes and 8 stubs, slot 10 goes to lane 0 and stub 2.
      Lane& lane = lanes_[index % lanes_.size()];
      rpc::spawn(lane.queue->queue(), slot(lane, *stubs_[index % stubs_.size()]),
                 [this](bool) { slot_ended(); });
    }
  }

  // One call after another until the run says stop; the first runs on the
  // starting thread up to its first wait, the rest on the lane's thread.
  rpc::Task<bool> slot(Lane& lane, grpc::GenericStub& stub) {
    bool counted = false;
    while (take_call(counted)) {
      // One counter shared by all slots, so the requests go out in turn, wrapping back to the
      // first.
      const std::size_t request = next_request_.fetch_add(1, std::memory_order_relaxed);
      note_in_flight(+1);
      const auto started = Clock::now();
      auto answer = co_await rpc::unary_call(
          stub, settings_.method, settings_.requests[request % settings_.requests.size()]);
      const auto took = Clock::now() - started;
      note_in_flight(-1);
      // Call mode counts by the ticket taken at the start; duration mode counts by the phase when
      // the call ends.
      if (settings_.calls ? counted : phase_ == Phase::measuring) lane.record(answer, took);
    }
    co_return true;
  }

  // Whether to start another call, and whether it is one of the measured ones.
  bool take_call(bool& counted) {
    const Phase phase = phase_;
    if (phase == Phase::stopping) return false;
    if (phase == Phase::warmup || !settings_.calls) {
      counted = false;
      return true;
    }
    // fetch_sub returns the value before: with 3 tickets, three calls see 3, 2 and 1 and count;
    // the next sees 0 and its slot ends.
    counted = tickets_.fetch_sub(1) > 0;
    return counted;
  }

  void note_in_flight(int change) {
    // fetch_add returns the old value, so `change` is added back to get the count after this step.
    const int now = in_flight_.fetch_add(change) + change;
    int most = most_in_flight_;
    // compare_exchange_weak reloads `most` on failure; the loop ends once this count is stored or
    // a higher one is already there.
    while (now > most && !most_in_flight_.compare_exchange_weak(most, now)) {
    }
  }

  void slot_ended() {
    std::lock_guard lock(mutex_);
    // Done under mutex_ so the wake-up cannot fall between wait_for_slots's check and its wait.
    if (--slots_left_ == 0) all_ended_.notify_all();
  }

  void wait_for_slots() {
    std::unique_lock lock(mutex_);
    all_ended_.wait(lock, [this] { return slots_left_ == 0; });
  }

  static void add_up(Lane& lane, LoadReport& report) {
    report.latencies.insert(report.latencies.end(), lane.latencies.begin(), lane.latencies.end());
    for (auto& [code, failed] : lane.failures) {
      Failures& total = report.failures[code];
      // The message kept is the one from the lowest-numbered lane that saw that code.
      if (total.count == 0) total.first_message = failed.first_message;
      total.count += failed.count;
    }
    report.needed_reconfig += lane.needed_reconfig;
  }

  const LoadSettings& settings_;
  std::vector<std::unique_ptr<grpc::GenericStub>> stubs_;
  std::vector<Lane> lanes_;  // after the stubs: their queues end before the channels do

  std::atomic<Phase> phase_{Phase::warmup};
  std::atomic<long> tickets_{0};
  std::atomic<std::size_t> next_request_{0};
  std::atomic<int> in_flight_{0};
  std::atomic<int> most_in_flight_{0};

  std::mutex mutex_;
  std::condition_variable all_ended_;
  int slots_left_ = 0;
};

}  // namespace

long LoadReport::failed() const {
  long total = 0;
  for (const auto& [code, failed] : failures) total += failed.count;
  return total;
}

std::chrono::nanoseconds LoadReport::percentile(double percent) const {
  if (latencies.empty()) return {};
  // Nearest rank on the sorted latencies: 200 of them at 99 gives rank 198, index 197; 0 gives
  // rank 0, clamped to the smallest.
  const auto rank = static_cast<std::size_t>(std::ceil(percent / 100 * latencies.size()));
  return latencies[std::max<std::size_t>(rank, 1) - 1];
}

LoadReport run_load(const LoadSettings& settings) { return Run(settings).run(); }

}  // namespace bench
