// orvane-reconfig reconfigure: ReconfigureDevice for many devices at once,
// with a summary of what changed, what failed and how long the calls took.
#include <google/protobuf/util/json_util.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>

#include <iostream>

#include "code_name.h"
#include "commands.h"
#include "json_text.h"
#include "latency.h"
#include "progress_bar.h"
#include "reconfigure_all.h"

namespace cli {
namespace {

constexpr std::string_view kBlank = " \t\r";

// Strips spaces, tabs and carriage returns at both ends: " abc\r" gives "abc", and an all-blank
// line gives an empty view.
std::string_view trimmed(std::string_view line) {
  const std::size_t first = line.find_first_not_of(kBlank);
  if (first == line.npos) return {};
  return line.substr(first, line.find_last_not_of(kBlank) - first + 1);
}

// The ids as given, "-" replaced by the non-blank lines of standard input.
std::vector<std::string> device_ids(const std::vector<std::string>& args) {
  std::vector<std::string> ids;
  for (const std::string& arg : args) {
    if (arg != "-") {
      ids.push_back(arg);
      continue;
    }
    // Every line up to end of input is read, so a second "-" adds no ids, because standard input
    // is already exhausted.
    for (std::string line; std::getline(std::cin, line);) {
      if (const std::string_view id = trimmed(line); !id.empty()) ids.emplace_back(id);
    }
  }
  return ids;
}

// One line of --json output: the answer in protobuf's JSON mapping, or the
// failure as {"device_id", "code", "message"}.
std::string json_line(const Outcome& outcome) {
  if (!outcome.answer.ok()) {
    return json_object({{"device_id", outcome.device_id},
                        {"code", code_name(outcome.answer.status().error_code())},
                        {"message", outcome.answer.status().error_message()}});
  }
  google::protobuf::util::JsonPrintOptions options;
  options.preserve_proto_field_names = true;  // snake_case, like the failure lines
  std::string line;
  const auto written = google::protobuf::util::MessageToJsonString(*outcome.answer, &line, options);
  // When the answer cannot be written as JSON, the line still reports the device as a failure with
  // code INTERNAL, so every outcome yields one line.
  if (!written.ok()) {
    return json_object({{"device_id", outcome.device_id},
                        {"code", "INTERNAL"},
                        {"message", "cannot write the answer as JSON: " + written.ToString()}});
  }
  return line;
}

// Sorts outcomes into changed, unchanged and failed counts, keeping each failure's text and every
// latency for the summary.
class Tally {
 public:
  void count(const Outcome& outcome) {
    latencies_.push_back(outcome.latency);
    // A failed call counts only as failed; needed_reconfig splits the successes into changed and
    // unchanged.
    if (!outcome.answer.ok()) {
      failures_.push_back(outcome.device_id + ": " +
                          code_name(outcome.answer.status().error_code()) + ": " +
                          outcome.answer.status().error_message());
    } else if (outcome.answer->needed_reconfig()) {
      ++changed_;
    } else {
      ++unchanged_;
    }
  }

  bool all_succeeded() const { return failures_.empty(); }

  void print(std::ostream& out) const {
    out << changed_ << " changed, " << unchanged_ << " unchanged, " << failures_.size()
        << " failed\n";
    if (!all_succeeded()) out << "failed:\n";
    for (const std::string& failure : failures_) out << failure << "\n";
    out << latency_summary(latencies_) << std::endl;
  }

 private:
  int changed_ = 0;
  int unchanged_ = 0;
  std::vector<std::string> failures_;
  std::vector<std::chrono::nanoseconds> latencies_;
};

}  // namespace

int run_reconfigure(const ReconfigureOptions& options) {
  const std::vector<std::string> ids = device_ids(options.ids);
  ReconfigClient client(grpc::CreateChannel(options.address, grpc::InsecureChannelCredentials()));
  ProgressBar progress(ids.size());
  Tally tally;
  {
    rpc::QueueThread queue;
    // The callback runs with each id's outcome: it tallies it, prints its JSON line when asked,
    // then moves the bar.
    reconfigure_all(client, queue, ids, options.concurrency, [&](const Outcome& outcome) {
      tally.count(outcome);
      if (options.json) std::cout << json_line(outcome) << std::endl;
      progress.advance();
    });
  }
  // With --json, the summary goes to stderr so that stdout holds only JSON lines.
  tally.print(options.json ? std::cerr : std::cout);
  // Any single failure gives exit status 1, even when other calls changed devices.
  return tally.all_succeeded() ? 0 : 1;
}

}  // namespace cli
