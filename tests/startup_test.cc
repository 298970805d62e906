// Start-up of orvane-reconfig-server: the command line, the log filter and
// line format, the Store URL, the listen address, and the real binary's
// behaviour from start to stop.
#include <gmock/gmock.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spdlog/spdlog.h>

#include <cstdlib>
#include <ctime>
#include <iomanip>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "config/app_opts.h"
#include "config/listen_address.h"
#include "config/store_channel.h"
#include "log/log.h"
#include "support/ports.h"
#include "support/process.h"

namespace {

using testing::HasSubstr;
using testing::Not;
using testing_support::Process;

constexpr const char* BINARY = ORVANE_BINARY_DIR "/orvane-reconfig-server";

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

std::string last_line(const std::string& text) {
  const auto lines = lines_of(text);
  return lines.empty() ? "" : lines.back();
}

// ---- command line ----

config::AppOpts parsed(std::vector<const char*> args) {
  args.insert(args.begin(), "orvane-reconfig-server");
  auto result = config::parse_command_line(static_cast<int>(args.size()), args.data());
  EXPECT_TRUE(std::holds_alternative<config::AppOpts>(result));
  return std::get<config::AppOpts>(result);
}

TEST(CommandLine, FlagsCombineBehindOneDash) {
  const auto opts = parsed({"-dst"});
  EXPECT_TRUE(opts.debug);
  EXPECT_TRUE(opts.systemd);
  EXPECT_TRUE(opts.trace);
}

TEST(CommandLine, TraceWinsOverDebug) {
  EXPECT_EQ(config::log_level(parsed({})), spdlog::level::info);
  EXPECT_EQ(config::log_level(parsed({"-d"})), spdlog::level::debug);
  EXPECT_EQ(config::log_level(parsed({"--debug", "--trace"})), spdlog::level::trace);
  EXPECT_EQ(config::log_level(parsed({"-t"})), spdlog::level::trace);
}

TEST(CommandLine, VersionAndHelpGoToStandardOutputWithStatusZero) {
  Process version(BINARY, {"--version"});
  EXPECT_EQ(version.wait(), 0);
  EXPECT_EQ(version.stdout_text(), "orvane-reconfig-server 2.1.8\n");

  Process help(BINARY, {"-h"});
  EXPECT_EQ(help.wait(), 0);
  EXPECT_THAT(help.stdout_text(), HasSubstr("--systemd"));
}

TEST(CommandLine, UsageErrorsEndWithStatusOneBeforeAnyLogRecord) {
  const std::vector<std::vector<std::string>> rejected = {
      {"--bogus"}, {"-d", "-d"}, {"-ss"}, {"--trace", "-t"}, {"serve"}, {"-d", "extra"}};
  for (const auto& args : rejected) {
    SCOPED_TRACE(testing::PrintToString(args));
    Process process(BINARY, args);
    EXPECT_EQ(process.wait(), 1);
    EXPECT_THAT(process.stderr_text(), Not(testing::IsEmpty()));
    EXPECT_THAT(process.stderr_text(), Not(HasSubstr("orvane_reconfig_server]")));
  }
}

// ---- log filter ----

TEST(LogFilter, OnlyTheServiceTargetsAtTheFlagsLevelWhateverTheEnvironmentSaid) {
  ::setenv("SPDLOG_LEVEL", "trace", 1);
  logging::init(spdlog::level::debug, true);

  for (spdlog::logger* target : {&logging::service(), &logging::reconfigure_device()}) {
    EXPECT_TRUE(target->should_log(spdlog::level::debug)) << target->name();
    EXPECT_FALSE(target->should_log(spdlog::level::trace)) << target->name();
  }
  EXPECT_FALSE(spdlog::default_logger()->should_log(spdlog::level::critical));
  EXPECT_STREQ(std::getenv("SPDLOG_LEVEL"),
               "off,orvane_reconfig_server=debug,"
               "orvane_reconfig_server::v1::reconfigure_device=debug");
}

// ---- listen address ----

TEST(ListenAddress, PortIsReadAsAnIpv4SocketAddress) {
  EXPECT_EQ(*config::listen_address("3003"), "0.0.0.0:3003");
  EXPECT_EQ(*config::listen_address("0"), "0.0.0.0:0");
  EXPECT_EQ(*config::listen_address("65535"), "0.0.0.0:65535");
  EXPECT_EQ(*config::listen_address("03003"), "0.0.0.0:3003");
  for (const char* port : {"", "65536", "70000", "abc", "-1", "+80", " 80", "80 ", "3003x"}) {
    const auto address = config::listen_address(port);
    EXPECT_FALSE(address.ok()) << '"' << port << '"';
  }
}

// ---- Store URL ----

TEST(StoreEndpoint, TargetIsHostAndPortWithTheSchemesDefaultPort) {
  struct Case {
    const char* url;
    const char* target;
  };
  for (const auto& [url, target] : {
           Case{"http://127.0.0.1:3001", "127.0.0.1:3001"},
           Case{"http://store.internal", "store.internal:80"},
           Case{"https://store.internal", "store.internal:443"},
           Case{"HTTPS://store.internal/", "store.internal:443"},
           Case{"grpc://store.internal:7000", "store.internal:7000"},
           Case{"http://[::1]:3001", "[::1]:3001"},
           Case{"http://user:pw@10.0.0.1:3001/path", "10.0.0.1:3001"},
       }) {
    const auto endpoint = config::store_endpoint(url);
    ASSERT_TRUE(endpoint.ok()) << url << ": " << endpoint.status().error_message();
    EXPECT_EQ(endpoint->target, target) << url;
  }
}

TEST(StoreEndpoint, PasswordIsMaskedAndNothingElse) {
  EXPECT_EQ(config::store_endpoint("https://store:s3cr%40t@store.internal:443/x")->masked_url,
            "https://store:****@store.internal:443/x");
  EXPECT_EQ(config::store_endpoint("http://store@store.internal")->masked_url,
            "http://store@store.internal");
  EXPECT_EQ(config::store_endpoint("http://127.0.0.1:3001")->masked_url, "http://127.0.0.1:3001");
}

TEST(StoreEndpoint, RefusesUrlsWithoutHostAndUnreadableTrustStores) {
  for (const char* url : {"", "store.internal", "127.0.0.1:3001", "http:///path", "http://h:x",
                          "http://h:65536", "http://user:secret@", "http://user:secret@h/a b"}) {
    const auto endpoint = config::store_endpoint(url);
    ASSERT_FALSE(endpoint.ok()) << url;
    EXPECT_EQ(endpoint.status().error_code(), grpc::StatusCode::INVALID_ARGUMENT) << url;
    EXPECT_THAT(endpoint.status().error_message(), Not(HasSubstr("secret")));
  }
  const auto endpoint = config::store_endpoint("http://127.0.0.1:3001", "/nonexistent/ca.crt");
  EXPECT_EQ(endpoint.status().error_code(), grpc::StatusCode::FAILED_PRECONDITION);
}

// ---- the binary ----

// A Store that accepts connections and answers every call UNIMPLEMENTED:
// enough for the channel to become ready.
class AcceptingStore {
 public:
  AcceptingStore() {
    grpc::ServerBuilder builder;
    builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port_);
    builder.RegisterCallbackGenericService(&unimplemented_);
    server_ = builder.BuildAndStart();
  }
  ~AcceptingStore() { server_->Shutdown(); }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }

 private:
  int port_ = 0;
  grpc::CallbackGenericService unimplemented_;
  std::unique_ptr<grpc::Server> server_;
};

class Binary : public testing::Test {
 protected:
  // The binary against `store_`, on a free port, with REDIS_URL and the
  // logger's variable unset, then `env` applied.
  std::unique_ptr<Process> start(const std::vector<std::string>& args,
                                 std::vector<Process::EnvChange> env = {}) {
    env.insert(env.begin(), {{"STORE_URL", store_.url()},
                             {"PORT", std::to_string(port_)},
                             {"REDIS_URL", std::nullopt},
                             {"SPDLOG_LEVEL", std::nullopt}});
    return std::make_unique<Process>(BINARY, args, env);
  }

  // Serving has begun once the listen port accepts an HTTP/2 connection.
  bool serving() const {
    auto channel = grpc::CreateChannel("127.0.0.1:" + std::to_string(port_),
                                       grpc::InsecureChannelCredentials());
    return channel->WaitForConnected(std::chrono::system_clock::now() + std::chrono::seconds(10));
  }

  // A start-up failure: status 1, the last line "Error: ...", and the port never served.
  static void expect_start_up_failed(Process& process) {
    EXPECT_EQ(process.wait(), 1);
    EXPECT_THAT(last_line(process.stderr_text()), testing::StartsWith("Error: "));
  }

  AcceptingStore store_;
  int port_ = testing_support::free_port();
};

TEST_F(Binary, ServesUntilSigtermThenStopsWithStatusZero) {
  auto server = start({"-s"});
  ASSERT_TRUE(server->wait_for_stderr("for http\n")) << server->stderr_text();
  EXPECT_TRUE(serving());

  server->signal(SIGTERM);
  EXPECT_EQ(server->wait(), 0);
  EXPECT_EQ(
      server->stderr_text(),
      "[INFO  orvane_reconfig_server] Connected to store service store_url=" + store_.url() +
          "\n"
          "[INFO  orvane_reconfig_server] Connected to Redis redis_url=redis://127.0.0.1:6379\n"
          "[INFO  orvane_reconfig_server] Listening on 0.0.0.0:" +
          std::to_string(port_) + " for http\n");
}

TEST_F(Binary, StopsOnSigint) {
  auto server = start({});
  ASSERT_TRUE(server->wait_for_stderr("for http\n")) << server->stderr_text();
  server->signal(SIGINT);
  EXPECT_EQ(server->wait(), 0);
}

TEST_F(Binary, LinesCarryTheUtcTimeToTheSecond) {
  auto server = start({}, {{"TZ", "Asia/Tokyo"}});
  ASSERT_TRUE(server->wait_for_stderr("for http\n")) << server->stderr_text();
  const std::string first = lines_of(server->stderr_text()).front();
  std::smatch match;
  ASSERT_TRUE(std::regex_match(
      first, match,
      std::regex(R"(\[(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)Z INFO  orvane_reconfig_server\] )"
                 R"(Connected to store service store_url=http://127\.0\.0\.1:\d+)")))
      << first;
  std::tm stamped{};
  std::istringstream(match[1].str()) >> std::get_time(&stamped, "%Y-%m-%dT%H:%M:%S");
  EXPECT_LT(std::abs(std::difftime(std::time(nullptr), ::timegm(&stamped))), 60) << first;
}

TEST_F(Binary, EnvironmentValueShowsInItsRecord) {
  struct Case {
    std::string variable;
    std::string value;
    std::string record;
  };
  const std::string store_port = std::to_string(store_.port());
  for (const auto& [variable, value, record] : std::vector<Case>{
           // The operator's filter is overwritten.
           {"SPDLOG_LEVEL", "off", "[INFO  orvane_reconfig_server] Connected to store service"},
           {"PORT", "0", "[INFO  orvane_reconfig_server] Listening on 0.0.0.0:0 for http\n"},
           // Not UTF-8: as if absent.
           {"REDIS_URL", "redis://\xff\xfe:6379", "redis_url=redis://127.0.0.1:6379\n"},
           {"STORE_URL", "http://store:s3cret@127.0.0.1:" + store_port,
            "store_url=http://store:****@127.0.0.1:" + store_port + "\n"},
           {"REDIS_URL", "redis://user:s3cret@127.0.0.1:6379",
            "redis_url=redis://user:****@127.0.0.1:6379\n"},
       }) {
    SCOPED_TRACE(variable + "=" + value);
    auto server = start({"-s"}, {{variable, value}});
    EXPECT_TRUE(server->wait_for_stderr(record)) << server->stderr_text();
    EXPECT_THAT(server->stderr_text(), Not(HasSubstr("s3cret")));
  }
}

TEST_F(Binary, UnusableValueEndsStartUpBeforeItsRecord) {
  struct Case {
    const char* variable;
    const char* value;
    const char* record_never_written;
  };
  for (const auto& [variable, value, record] : {
           Case{"STORE_URL", "127.0.0.1:3001", "Connected to store service"},
           Case{"REDIS_URL", "rediss://127.0.0.1:6379", "Connected to Redis"},
           Case{"REDIS_URL", "http://127.0.0.1:6379", "Connected to Redis"},
           Case{"REDIS_URL", "", "Connected to Redis"},
           Case{"PORT", "", "Listening on"},
           Case{"PORT", "70000", "Listening on"},
           Case{"PORT", "abc", "Listening on"},
       }) {
    SCOPED_TRACE(std::string(variable) + "=" + value);
    auto server = start({}, {{variable, value}});
    expect_start_up_failed(*server);
    EXPECT_THAT(server->stderr_text(), Not(HasSubstr(record)));
  }
}

TEST_F(Binary, PortInUseEndsStartUpAfterTheListeningRecord) {
  const testing_support::ListeningSocket busy(INADDR_ANY);
  auto server = start({"-s"}, {{"PORT", std::to_string(busy.port())}});
  expect_start_up_failed(*server);
  EXPECT_THAT(server->stderr_text(),
              HasSubstr("[INFO  orvane_reconfig_server] Listening on 0.0.0.0:" +
                        std::to_string(busy.port()) + " for http\nError: "));
}

TEST_F(Binary, UnreachableStoreEndsStartUp) {
  const std::string nothing_listens =
      "http://127.0.0.1:" + std::to_string(testing_support::free_port());
  // A TLS client meets a cleartext Store: the handshake fails.
  const std::string cleartext_store_over_tls = "https://127.0.0.1:" + std::to_string(store_.port());
  for (const std::string& url : {nothing_listens, cleartext_store_over_tls}) {
    SCOPED_TRACE(url);
    auto server = start({"-s"}, {{"STORE_URL", url}});
    expect_start_up_failed(*server);
    EXPECT_THAT(server->stderr_text(),
                testing::StartsWith("[ERROR orvane_reconfig_server] Failed connecting to store "
                                    "service\nError: "));
    EXPECT_EQ(lines_of(server->stderr_text()).size(), 2u);
  }
}

}  // namespace
