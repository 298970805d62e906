// orvane-load: a load generator for the Reconfig service (or anything that
// serves the same paths), on the project's own call machinery. Keeps
// --concurrency calls in flight over --connections HTTP/2 connections and
// prints calls/s, latency percentiles, failures by status code and, given the
// server's --pid, its CPU time per call, peak resident memory and threads.
//
// With --count-store-calls it makes no load: it runs the ReconfigureDevice
// flow in this process once per device and prints how many Store calls each
// made.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <CLI/CLI.hpp>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "code_name.h"
#include "json_text.h"
#include "load_run.h"
#include "orvane/reconfig/v1/reconfig.pb.h"
#include "rpc/byte_buffer.h"
#include "codec/codec.h"
#include "store_call_count.h"

namespace {

// Full method paths used as each call's path; --method picks one of the two.
constexpr char NOOP_PATH[] = "/orvane.reconfig.v1.Reconfig/Noop";
constexpr char RECONFIGURE_DEVICE_PATH[] = "/orvane.reconfig.v1.Reconfig/ReconfigureDevice";

// Command-line values with their defaults; when `calls` is set the window is that many calls,
// otherwise duration_seconds.
struct Options {
  std::string address = "127.0.0.1:3003";
  std::string method = "noop";
  std::string devices_path;
  int concurrency = 64;
  int connections = 8;
  int queue_threads = 1;
  std::optional<long> calls;
  double duration_seconds = 5;
  double warmup_seconds = 0;
  std::optional<pid_t> pid;
  bool json = false;
  std::string count_store_calls_at;
  std::string redis_url = "redis://127.0.0.1:6379";
};

// Device ids, one a line, blank lines skipped; "-" reads standard input.
std::optional<std::vector<std::string>> read_device_ids(const std::string& path) {
  // Left unopened when path is "-"; nullopt only when a named file cannot be opened, so an empty
  // file yields an empty list.
  std::ifstream file;
  if (path != "-") {
    file.open(path);
    if (!file) return std::nullopt;
  }
  std::istream& in = path == "-" ? std::cin : file;
  std::vector<std::string> ids;
  for (std::string line; std::getline(in, line);) {
    // Lines are kept as read, untrimmed; only fully empty ones are dropped.
    if (!line.empty()) ids.push_back(line);
  }
  return ids;
}

// One encoded request per device in file order; the load run sends them in turn and cycles back to
// the first.
std::vector<grpc::ByteBuffer> reconfigure_requests(const std::vector<std::string>& device_ids) {
  std::vector<grpc::ByteBuffer> requests;
  for (const std::string& id : device_ids) {
    orvane::reconfig::v1::ReconfigureDeviceRequest request;
    request.set_device_id(id);
    requests.push_back(rpc::to_byte_buffer(codec::encode(request)));
  }
  return requests;
}

double milliseconds(std::chrono::nanoseconds duration) {
  return std::chrono::duration<double, std::milli>(duration).count();
}

// Server CPU time spread over the counted calls: 2 s of CPU over 100000 calls is 20 µs. Absent
// with no CPU reading or no counted calls.
std::optional<double> cpu_us_per_call(const bench::LoadReport& report) {
  if (!report.server_cpu || report.calls == 0) return std::nullopt;
  return std::chrono::duration<double, std::micro>(*report.server_cpu).count() / report.calls;
}

// Three decimals, or JSON null when there is no value.
std::string json_number(const std::optional<double>& value) {
  return value ? fmt::format("{:.3f}", *value) : "null";
}

// Integer form, or JSON null when there is no value.
std::string json_number(const std::optional<long>& value) {
  return value ? std::to_string(*value) : "null";
}

// `field` is a pointer to member, so one helper reads any of the three figures from an optional
// sample.
std::optional<long> figure(const std::optional<bench::MemoryAndThreads>& sample,
                          long bench::MemoryAndThreads::*field) {
  if (!sample) return std::nullopt;
  return (*sample).*field;
}

// "name count, ..." in name order.
std::string thread_summary(const std::map<std::string, int>& threads) {
  std::vector<std::string> parts;
  // The map's key order gives the name order.
  for (const auto& [name, count] : threads) parts.push_back(fmt::format("{} {}", name, count));
  return fmt::format("{}", fmt::join(parts, ", "));
}

// {"name":"text",...}, escaped as JSON wants.
std::string json_strings(const std::vector<std::pair<std::string, std::string>>& members) {
  std::vector<std::string> parts;
  for (const auto& [name, text] : members) {
    // Each pair goes through cli::json_object for its escaping; the braces of that one-member
    // object are cut off so the members can be joined into a single object.
    const std::string object = cli::json_object({{name, text}});
    parts.push_back(object.substr(1, object.size() - 2));
  }
  return fmt::format("{{{}}}", fmt::join(parts, ","));
}

void print_json(const Options& options, const bench::LoadReport& report) {
  std::vector<std::string> counts;
  std::vector<std::pair<std::string, std::string>> messages;
  // Status codes become names both for the count object and for the first-message object.
  for (const auto& [code, failed] : report.failures) {
    counts.push_back(fmt::format("\"{}\":{}", cli::code_name(code), failed.count));
    messages.emplace_back(cli::code_name(code), failed.first_message);
  }
  std::vector<std::pair<std::string, std::string>> threads;
  for (const auto& [name, count] : report.server_threads_by_name) {
    threads.emplace_back(name, std::to_string(count));
  }
  // A zero-length window gives 0 calls/s instead of a division by zero.
  const double seconds = report.window.count();
  // percentile(100) is the largest latency, shown as max. RSS and thread peaks come from the
  // in-window sampler, VmHWM and the thread count from the read after the run; each is null
  // without a pid or when its read failed.
  std::cout << fmt::format(
                   "{{\"method\":\"{}\",\"concurrency\":{},\"connections\":{},\"calls\":{},"
                   "\"failed\":{},\"seconds\":{:.3f},\"calls_per_s\":{:.1f},\"p50_ms\":{:.3f},"
                   "\"p90_ms\":{:.3f},\"p99_ms\":{:.3f},\"max_ms\":{:.3f},\"needed_reconfig\":{},"
                   "\"most_in_flight\":{},\"errors\":{},\"error_messages\":{},"
                   "\"server_cpu_us_per_call\":{},\"server_rss_kib_peak_in_window\":{},"
                   "\"server_threads_peak_in_window\":{},\"server_vm_hwm_kib\":{},"
                   "\"server_threads\":{},\"server_thread_names\":{}}}",
                   options.method, options.concurrency, options.connections, report.calls,
                   report.failed(), seconds, seconds > 0 ? report.calls / seconds : 0.0,
                   milliseconds(report.percentile(50)), milliseconds(report.percentile(90)),
                   milliseconds(report.percentile(99)), milliseconds(report.percentile(100)),
                   report.needed_reconfig, report.most_in_flight,
                   fmt::format("{{{}}}", fmt::join(counts, ",")), json_strings(messages),
                   json_number(cpu_us_per_call(report)),
                   json_number(figure(report.server_peaks, &bench::MemoryAndThreads::rss_kib)),
                   json_number(figure(report.server_peaks, &bench::MemoryAndThreads::threads)),
                   json_number(figure(report.server_after, &bench::MemoryAndThreads::peak_rss_kib)),
                   json_number(figure(report.server_after, &bench::MemoryAndThreads::threads)),
                   json_strings(threads))
            << std::endl;
}

// The same figures as print_json, as readable lines.
void print_text(const Options& options, const bench::LoadReport& report) {
  const double seconds = report.window.count();
  std::cout << fmt::format("{}: {} calls in {:.2f} s = {:.0f} calls/s ({} in flight over {} connections)\n",
                           options.method, report.calls, seconds,
                           seconds > 0 ? report.calls / seconds : 0.0, options.concurrency,
                           options.connections);
  std::cout << fmt::format("latency ms: p50 {:.3f}, p90 {:.3f}, p99 {:.3f}, max {:.3f}\n",
                           milliseconds(report.percentile(50)), milliseconds(report.percentile(90)),
                           milliseconds(report.percentile(99)), milliseconds(report.percentile(100)));
  // "errors: none" only when no code failed; otherwise one line per status code, in code order.
  if (report.failures.empty()) std::cout << "errors: none\n";
  for (const auto& [code, failed] : report.failures) {
    std::cout << fmt::format("errors: {} x {} (first: \"{}\")\n", failed.count, cli::code_name(code),
                             failed.first_message);
  }
  // Only the reconfigure method's answers carry needed_reconfig.
  if (options.method == "reconfigure") {
    std::cout << fmt::format("needed_reconfig: {} of {}\n", report.needed_reconfig, report.calls);
  }
  if (const auto cpu = cpu_us_per_call(report)) {
    std::cout << fmt::format("server: {:.1f} CPU-us per call\n", *cpu);
  }
  // Both samples exist only when a pid was given and its /proc files could be read.
  if (report.server_peaks && report.server_after) {
    std::cout << fmt::format(
        "server: while measured, peak RSS {} KiB and {} threads; after, VmHWM {} KiB and {} threads\n",
        report.server_peaks->rss_kib, report.server_peaks->threads, report.server_after->peak_rss_kib,
        report.server_after->threads);
    std::cout << "server threads by name: " << thread_summary(report.server_threads_by_name) << "\n";
  }
}

// Prints each device's Store call total and, in text form, its per-method counts. A failed flow
// also goes to stderr but still counts toward the mean. Returns 1 if any flow failed.
int print_store_calls(const std::vector<bench::StoreCalls>& found, bool json) {
  int failed = 0;
  double total = 0;
  std::vector<std::string> members;
  for (const auto& device : found) {
    total += device.total();
    std::vector<std::string> by_method;
    for (const auto& [method, calls] : device.methods) by_method.push_back(fmt::format("{} {}", method, calls));
    if (!device.status.ok()) {
      ++failed;
      std::cerr << fmt::format("{}: the flow failed: {}: {}\n", device.device_id,
                               cli::code_name(device.status.error_code()), device.status.error_message());
    }
    if (json) {
      members.push_back(fmt::format("\"{}\":{}", device.device_id, device.total()));
    } else {
      std::cout << fmt::format("{} {} ({})\n", device.device_id, device.total(), fmt::join(by_method, ", "));
    }
  }
  // Mean over all devices, failed ones included; 0 when there are none.
  const double mean = found.empty() ? 0 : total / found.size();
  if (json) {
    std::cout << fmt::format("{{\"store_calls\":{{{}}},\"mean\":{:.3f},\"failed\":{}}}\n",
                             fmt::join(members, ","), mean, failed);
  } else {
    std::cout << fmt::format("mean Store calls per ReconfigureDevice: {:.2f}\n", mean);
  }
  return failed == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  CLI::App app{"orvane-load: keeps calls in flight against the Reconfig service and reports "
               "throughput, latency, failures and the server's CPU, memory and threads",
               "orvane-load"};
  app.add_option("--address", options.address, "The server, HOST:PORT")->capture_default_str();
  app.add_option("--method", options.method, "The method to call")
      ->check(CLI::IsMember({"noop", "reconfigure"}))
      ->capture_default_str();
  app.add_option("--devices", options.devices_path,
                 "Device ids to reconfigure in turn, one a line (- for stdin), e.g. from "
                 "orvane-store-dev --list-devices");
  app.add_option("--concurrency", options.concurrency, "Calls in flight at once")
      ->check(CLI::PositiveNumber)
      ->capture_default_str();
  app.add_option("--connections", options.connections, "HTTP/2 connections the calls are spread over")
      ->check(CLI::PositiveNumber)
      ->capture_default_str();
  // At most two completion-queue threads.
  app.add_option("--threads", options.queue_threads, "Completion-queue threads")
      ->check(CLI::Range(1, 2))
      ->capture_default_str();
  // --calls and --duration exclude each other; with neither given, the 5 s default duration
  // applies.
  auto* calls = app.add_option("--calls", options.calls, "Measure this many calls")->check(CLI::PositiveNumber);
  app.add_option("--duration", options.duration_seconds, "Else measure this many seconds")
      ->check(CLI::PositiveNumber)
      ->excludes(calls)
      ->capture_default_str();
  app.add_option("--warmup", options.warmup_seconds, "Seconds of load before measuring")
      ->check(CLI::NonNegativeNumber)
      ->capture_default_str();
  app.add_option("--pid", options.pid, "The server's process id, to read its CPU time, memory and threads");
  app.add_flag("--json", options.json, "Print the figures as one JSON line");
  app.add_option("--count-store-calls", options.count_store_calls_at,
                 "Make no load: run ReconfigureDevice in this process for each device against the "
                 "Store at this HOST:PORT and print how many Store calls each made");
  app.add_option("--redis", options.redis_url, "With --count-store-calls: where notifications go")
      ->capture_default_str();
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // app.exit returns 0 for --help and the like, which exits 0; any real parse error exits 2.
    return app.exit(error) == 0 ? 0 : 2;
  }

  std::vector<std::string> device_ids;
  // Device ids are needed for reconfigure load and for counting Store calls; a missing path, an
  // unreadable file or a file with no ids is an error.
  if (options.method == "reconfigure" || !options.count_store_calls_at.empty()) {
    auto read = options.devices_path.empty() ? std::nullopt : read_device_ids(options.devices_path);
    if (!read || read->empty()) {
      std::cerr << "Error: --devices must name a file of device ids\n";
      return 2;
    }
    device_ids = std::move(*read);
  }

  // Counting mode returns here and makes no load.
  if (!options.count_store_calls_at.empty()) {
    auto redis = v1::RedisClient::from_url(options.redis_url);
    // from_url yields either a client or a refusal text.
    if (const auto* refused = std::get_if<std::string>(&redis)) {
      std::cerr << "Error: --redis: " << *refused << "\n";
      return 2;
    }
    return print_store_calls(bench::count_store_calls(options.count_store_calls_at,
                                                      std::get<v1::RedisClient>(std::move(redis)),
                                                      device_ids),
                             options.json);
  }

  // The noop method sends one empty message in every call.
  bench::LoadSettings settings{
      .address = options.address,
      .method = options.method == "noop" ? NOOP_PATH : RECONFIGURE_DEVICE_PATH,
      .requests = options.method == "noop" ? std::vector<grpc::ByteBuffer>{rpc::to_byte_buffer("")}
                                           : reconfigure_requests(device_ids),
      .concurrency = options.concurrency,
      .connections = options.connections,
      .queue_threads = options.queue_threads,
      .warmup = std::chrono::duration<double>(options.warmup_seconds),
      .calls = options.calls,
      .duration = std::chrono::duration<double>(options.duration_seconds),
      .server_pid = options.pid,
  };
  const bench::LoadReport report = bench::run_load(settings);
  if (options.json) {
    print_json(options, report);
  } else {
    print_text(options, report);
  }
  // Exit 0 only when no counted call failed and at least one call was counted.
  return report.failed() == 0 && report.calls > 0 ? 0 : 1;
}
