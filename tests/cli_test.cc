// orvane-reconfig, run as a child process against a scripted Reconfig server
// and a private redis-server.
#include <google/protobuf/struct.pb.h>
#include <google/protobuf/util/json_util.h>
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <sstream>
#include <thread>

#include "codec/codec.h"
#include "orvane/agent/v2/tunnel.pb.h"
#include "orvane/reconfig/v1/reconfig.pb.h"
#include "rpc/byte_buffer.h"
#include "rpc/server.h"
#include "support/ports.h"
#include "support/process.h"
#include "support/redis_server.h"

namespace {

namespace api = orvane::reconfig::v1;
using testing_support::Process;

const std::string kBinary = ORVANE_BINARY_DIR "/tools/cli/orvane-reconfig";

// Answers Noop, and ReconfigureDevice from a fixed script: device "a" needed
// a new configuration, "b" did not, any other device is not found.
class ScriptedReconfig : public testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    server_ = rpc::Server::start(
        "127.0.0.1:0",
        {{"/orvane.reconfig.v1.Reconfig/Noop",
          [](const grpc::ByteBuffer&) -> rpc::Task<rpc::Result<grpc::ByteBuffer>> {
            co_return rpc::to_byte_buffer(codec::encode(api::NoopResponse()));
          }},
         {"/orvane.reconfig.v1.Reconfig/ReconfigureDevice",
          [this](const grpc::ByteBuffer& request) { return reconfigure(request); }}},
        error, 1);
    ASSERT_NE(server_, nullptr) << error;
  }
  void TearDown() override {
    if (server_) server_->shutdown(std::chrono::seconds(1));
  }

  rpc::Task<rpc::Result<grpc::ByteBuffer>> reconfigure(const grpc::ByteBuffer& bytes) {
    ++calls_;
    api::ReconfigureDeviceRequest request;
    if (auto status = codec::decode(rpc::Bytes(bytes).view(), request); !status.ok())
      co_return status;
    const std::string& id = request.device_id();
    if (id != "a" && id != "b") {
      co_return grpc::Status(grpc::StatusCode::NOT_FOUND, "device " + id + " not found");
    }
    api::ReconfigureDeviceResponse response;
    response.set_needed_reconfig(id == "a");
    response.mutable_device()->set_id(id);
    co_return rpc::to_byte_buffer(codec::encode(response));
  }

  std::string address() const { return "127.0.0.1:" + std::to_string(server_->port()); }

  // Runs the client against the server and waits for it to end.
  std::unique_ptr<Process> run(std::vector<std::string> args) {
    args.insert(args.begin(), {"--address", address()});
    auto client = std::make_unique<Process>(kBinary, args);
    EXPECT_TRUE(client->wait(std::chrono::seconds(30))) << "still running";
    return client;
  }

  std::unique_ptr<rpc::Server> server_;
  std::atomic<int> calls_ = 0;
};

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

TEST_F(ScriptedReconfig, NoopExitsZeroOnlyWhenTheServiceAnswers) {
  EXPECT_EQ(run({"noop"})->wait(), 0);

  Process closed(
      kBinary, {"noop", "--address", "127.0.0.1:" + std::to_string(testing_support::free_port())});
  EXPECT_EQ(closed.wait(), 1);
  EXPECT_NE(closed.stderr_text().find("noop failed: UNAVAILABLE: "), std::string::npos)
      << closed.stderr_text();
}

TEST_F(ScriptedReconfig, ReconfigureSummarisesChangesAndFailures) {
  const auto client = run({"reconfigure", "a", "b", "c"});
  EXPECT_EQ(client->wait(), 1);
  const std::string summary = client->stdout_text();
  EXPECT_NE(summary.find("1 changed, 1 unchanged, 1 failed\n"), std::string::npos) << summary;
  EXPECT_NE(summary.find("\nc: NOT_FOUND: device c not found\n"), std::string::npos) << summary;
  EXPECT_NE(summary.find("latency ms: p50 "), std::string::npos) << summary;
}

// Many more ids than calls in flight: every id is called exactly once.
TEST_F(ScriptedReconfig, ReconfigureReadsIdsFromStdin) {
  std::string input;
  for (int i = 0; i < 100; ++i) input += i % 2 == 0 ? "a\n" : "\n b \n";
  Process client("/bin/sh",
                 {"-c", "printf '" + input + "' | exec \"$0\" \"$@\"", kBinary, "--address",
                  address(), "reconfigure", "a", "-", "--concurrency", "3"});
  EXPECT_EQ(client.wait(std::chrono::seconds(30)), 0) << client.stderr_text();
  EXPECT_NE(client.stdout_text().find("51 changed, 50 unchanged, 0 failed\n"), std::string::npos)
      << client.stdout_text();
  EXPECT_EQ(calls_, 101);
}

TEST_F(ScriptedReconfig, ReconfigureJsonPrintsOneObjectPerAnswer) {
  const auto client = run({"reconfigure", "--json", "a", "b", "c"});
  EXPECT_EQ(client->wait(), 1);
  std::map<std::string, google::protobuf::Struct> by_device;
  for (const std::string& line : lines_of(client->stdout_text())) {
    google::protobuf::Struct object;
    ASSERT_TRUE(google::protobuf::util::JsonStringToMessage(line, &object).ok()) << line;
    const auto& fields = object.fields();
    const std::string id =
        fields.contains("device_id")
            ? fields.at("device_id").string_value()
            : fields.at("device").struct_value().fields().at("id").string_value();
    by_device[id] = object;
  }
  ASSERT_EQ(by_device.size(), 3u) << client->stdout_text();
  EXPECT_TRUE(by_device["a"].fields().at("needed_reconfig").bool_value());
  EXPECT_FALSE(by_device["b"].fields().contains("needed_reconfig"));
  EXPECT_EQ(by_device["c"].fields().at("code").string_value(), "NOT_FOUND");
  EXPECT_EQ(by_device["c"].fields().at("message").string_value(), "device c not found");
  EXPECT_NE(client->stderr_text().find("1 changed, 1 unchanged, 1 failed\n"), std::string::npos)
      << client->stderr_text();
}

bool wait_for_stdout(const Process& process, const std::string& text) {
  for (int tries = 0; tries < 1000; ++tries) {
    if (process.stdout_text().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(Watch, PrintsEachConfigChangeUntilInterrupted) {
  testing_support::RedisServer redis;
  orvane::agent::v2::TunnelServerToAgent notification;
  notification.mutable_config_changed_event()->set_device_config_id("cfg1");
  const struct {
    std::vector<std::string> flags;
    std::string line;
  } cases[] = {
      {{}, "dev1 cfg1\n"},
      {{"--json"},
       R"({"device_id":"dev1","device_config_id":"cfg1"})"
       "\n"},
  };
  for (const auto& [flags, line] : cases) {
    std::vector<std::string> args{"watch", "--redis", redis.url()};
    args.insert(args.end(), flags.begin(), flags.end());
    Process watch(kBinary, args);
    ASSERT_TRUE(watch.wait_for_stderr("watching d:tunnelOutbox:*")) << watch.stderr_text();

    testing_support::publish(redis, "d:tunnelOutbox:dev1", codec::encode(notification));
    EXPECT_TRUE(wait_for_stdout(watch, line)) << watch.stdout_text() << watch.stderr_text();
    watch.signal(SIGINT);
    EXPECT_EQ(watch.wait(), 0);
  }
}

}  // namespace
