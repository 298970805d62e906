// Faults around the real service binary: a Store that dies and comes back,
// Redis that is down, refuses us or never answers, callers whose deadline
// passes in the middle of a flow, and clients that send garbage, break off
// mid-frame, send too much or open thousands of connections. In every case
// the service answers what it can, keeps serving, and still stops cleanly
// (in the sanitizer build: without a leak).
#include <arpa/inet.h>
#include <fcntl.h>
#include <grpcpp/create_channel.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <random>
#include <sstream>
#include <thread>

#include "orvane/reconfig/v1/reconfig.grpc.pb.h"
#include "support/ports.h"
#include "support/process.h"
#include "support/raw_call.h"
#include "support/redis_server.h"
#include "support/test_store.h"

namespace {

namespace pb = orvane::store::v1;
namespace api = orvane::reconfig::v1;
using namespace std::chrono_literals;
using testing_support::Process;
using testing_support::TestStore;

// The service binary under test; each test starts its own copy through start_service.
constexpr char SERVICE[] = ORVANE_BINARY_DIR "/orvane-reconfig-server";
// A separate Store binary, run as its own process so the Store-outage test can kill it and start
// it again on the same port.
constexpr char DEV_STORE[] = ORVANE_BINARY_DIR "/tools/store_dev/orvane-store-dev";
// Full method path of Noop, used to check that the service still answers.
constexpr char NOOP[] = "/orvane.reconfig.v1.Reconfig/Noop";
// The exact start of the record written when the notification cannot reach Redis; the cause
// follows after "e=".
constexpr char REDIS_FAILED[] =
    "[ERROR orvane_reconfig_server::v1::reconfigure_device] Failed connecting to Redis; device will "
    "not be notified of reconfig e=";

std::string loopback(int port) { return "127.0.0.1:" + std::to_string(port); }

// Splits on newlines. A last line without a newline is kept, and empty text gives no lines.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// Unlike the end-to-end fixture, the service starts only when a test calls start_service, so each
// test first chooses its own Store and Redis URLs. TearDown then stops whatever was started.
class Faults : public testing::Test {
 protected:
  // ASSERT in this void helper returns only from the helper. Callers therefore wrap it in
  // ASSERT_NO_FATAL_FAILURE to stop the test when the service did not come up.
  void start_service(const std::string& store_url, const std::string& redis_url) {
    port_ = testing_support::free_port();
    service_ = std::make_unique<Process>(
        SERVICE, std::vector<std::string>{"-s"},
        std::vector<Process::EnvChange>{
            {"STORE_URL", store_url}, {"REDIS_URL", redis_url}, {"PORT", std::to_string(port_)}});
    ASSERT_TRUE(service_->wait_for_stderr("Listening on")) << service_->stderr_text();
    // "Listening on" comes just before the port is bound.
    channel_ = grpc::CreateChannel(loopback(port_), grpc::InsecureChannelCredentials());
    ASSERT_TRUE(channel_->WaitForConnected(std::chrono::system_clock::now() + 10s))
        << service_->stderr_text();
  }

  // After every fault the service stops on SIGTERM with status 0; under the
  // sanitizers that exit also reports any leak.
  void TearDown() override {
    if (service_ == nullptr) return;
    service_->signal(SIGTERM);
    // Waits up to 30 s; a nonzero status or a hang is reported together with the service's stderr.
    EXPECT_EQ(service_->wait(30s), 0) << service_->stderr_text();
  }

  // The response is optional; without one, the answer lands in a local that is discarded. The
  // deadline defaults to 15 s.
  grpc::Status reconfigure(const std::string& device_id, std::chrono::milliseconds deadline = 15s,
                           api::ReconfigureDeviceResponse* response = nullptr) {
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + deadline);
    api::ReconfigureDeviceRequest request;
    request.set_device_id(device_id);
    api::ReconfigureDeviceResponse ignored;
    return api::Reconfig::NewStub(channel_)->ReconfigureDevice(&context, request,
                                                               response ? response : &ignored);
  }

  // The process is running and answers Noop.
  bool still_serving() {
    // wait(0ms) checks without blocking; a value means the process has already exited.
    if (service_->wait(0ms).has_value()) return false;
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + 10s);
    // Noop gets its own 10 s deadline, so a hung service fails the check instead of blocking the
    // test.
    return testing_support::raw_call(channel_, NOOP, "", &context).status.ok();
  }

  // A Store that answers every call of a device without a configuration:
  // each ReconfigureDevice call needs one, and so publishes.
  void script_initial_configuration(TestStore& store) {
    pb::FindDeviceResponse device;
    device.mutable_device()->set_id("dev1");
    // answer_always serves every call to the method, so concurrent calls and retries all get the
    // same answer.
    store.answer_always("FindDevice", TestStore::message(device));
    pb::FindSubscriptionResponse subscription;
    subscription.mutable_subscription()->set_id("c1l3s8en8s3p9tqkiotg");
    store.answer_always("FindSubscription", TestStore::message(subscription));
    store.answer_always("FindLambdas", TestStore::message(pb::FindLambdasResponse()));
    store.answer_always("FindServiceInstances", TestStore::message(pb::FindServiceInstancesResponse()));
    pb::CreateOrFindDeviceConfigResponse created;
    created.mutable_device_config()->set_id("cfg1");
    created.set_hash_md5("0123456789abcdef");
    store.answer_always("CreateOrFindDeviceConfig", TestStore::message(created));
  }

  int port_ = 0;
  std::unique_ptr<Process> service_;
  std::shared_ptr<grpc::Channel> channel_;
};

// ---------------------------------------------------------------------------
// The Store goes away and comes back.

std::unique_ptr<Process> start_dev_store(int port) {
  // The Store listens on the given loopback port. EXPECT rather than ASSERT means a failed start
  // is reported and the process is still returned.
  auto store = std::make_unique<Process>(DEV_STORE, std::vector<std::string>{"--listen", loopback(port)});
  EXPECT_TRUE(store->wait_for_stderr("listening on")) << store->stderr_text();
  return store;
}

std::string first_sample_device() {
  // Asks the dev Store for its sample devices, which it prints one id per line on stdout.
  Process list(DEV_STORE, {"--list-devices"});
  EXPECT_EQ(list.wait(), 0);
  const auto ids = lines_of(list.stdout_text());
  // Empty when the dev Store lists none; the caller asserts against that.
  return ids.empty() ? "" : ids.front();
}

TEST_F(Faults, CallsFailWhileTheStoreIsDownAndSucceedOnceItIsBack) {
  const std::string device = first_sample_device();
  ASSERT_FALSE(device.empty());
  // The port is kept so the restarted Store takes the same address the service was given.
  const int store_port = testing_support::free_port();
  auto store = start_dev_store(store_port);
  testing_support::RedisServer redis;
  ASSERT_NO_FATAL_FAILURE(start_service("http://" + loopback(store_port), redis.url()));
  // A first good call shows the service reached the Store before the Store is killed.
  ASSERT_TRUE(reconfigure(device).ok());

  store.reset();  // SIGKILL: the connection to the Store drops without a goodbye

  // With the Store gone, each call fails as UNAVAILABLE instead of hanging, and the service stays
  // up.
  EXPECT_EQ(reconfigure(device).error_code(), grpc::StatusCode::UNAVAILABLE);
  EXPECT_EQ(reconfigure(device).error_code(), grpc::StatusCode::UNAVAILABLE);
  EXPECT_TRUE(still_serving());

  // Same port, so the service's STORE_URL reaches the new process without restarting the service.
  store = start_dev_store(store_port);
  // The channel reconnects on a later call once its back-off (seconds) has passed.
  grpc::Status status;
  // Retries every 200 ms for up to 60 s, long enough for the channel's reconnect back-off.
  const auto give_up = std::chrono::steady_clock::now() + 60s;
  do {
    std::this_thread::sleep_for(200ms);
    status = reconfigure(device);
  } while (!status.ok() && std::chrono::steady_clock::now() < give_up);
  EXPECT_TRUE(status.ok()) << status.error_message();
  EXPECT_FALSE(service_->wait(0ms).has_value()) << "the service is the one started above";
}

// ---------------------------------------------------------------------------
// Redis cannot take the notification: the call still answers, and each call
// writes one ERROR record.

enum class RedisFault { kDown, kRefusesOurPassword, kNeverAnswers };

// Runs the same test once for each way Redis can fail. Each case decides what the service finds at
// its Redis URL.
class RedisFaults : public Faults, public testing::WithParamInterface<RedisFault> {
 protected:
  // Builds the Redis URL for the case. Whatever it starts is kept in the members below, so it
  // lives until the test ends.
  std::string faulty_redis_url() {
    switch (GetParam()) {
      case RedisFault::kDown:
        // A fresh free port with nothing listening, so the connection is refused.
        return "redis://" + loopback(testing_support::free_port());
      case RedisFault::kRefusesOurPassword:
        // A real Redis server that requires a password; the URL carries a different password in
        // its user-info part.
        redis_ = std::make_unique<testing_support::RedisServer>(
            testing_support::RedisServerOptions{.password = "the-right-one"});
        return "redis://:not-the-right-one@" + loopback(redis_->port());
      case RedisFault::kNeverAnswers:
        // A socket that accepts the connection but never replies, so the service waits out its
        // Redis time-out.
        silent_ = std::make_unique<testing_support::ListeningSocket>();
        return "redis://" + loopback(silent_->port());
    }
    return "";
  }

  TestStore store_;
  std::unique_ptr<testing_support::RedisServer> redis_;
  std::unique_ptr<testing_support::ListeningSocket> silent_;
};

TEST_P(RedisFaults, EveryCallAnswersAndLogsOneErrorWithinTheRedisTimeOut) {
  script_initial_configuration(store_);
  ASSERT_NO_FATAL_FAILURE(start_service("http://" + store_.address(), faulty_redis_url()));

  // Three concurrent calls, each on its own thread with its own response.
  constexpr int kCalls = 3;
  std::vector<std::future<std::pair<grpc::Status, bool>>> calls;
  for (int i = 0; i < kCalls; ++i) {
    calls.push_back(std::async(std::launch::async, [this] {
      api::ReconfigureDeviceResponse response;
      // Above the 5 s Redis time-out, well below a hang.
      const grpc::Status status = reconfigure("dev1", 12s, &response);
      // The status and needed_reconfig are taken out before the response goes out of scope.
      return std::make_pair(status, response.needed_reconfig());
    }));
  }
  for (auto& call : calls) {
    const auto [status, needed_reconfig] = call.get();
    // Every call still succeeds and reports that a reconfiguration was needed, even though the
    // notification failed.
    EXPECT_TRUE(status.ok()) << status.error_code() << " " << status.error_message();
    EXPECT_TRUE(needed_reconfig);
  }

  std::vector<std::string> errors;
  for (const std::string& line : lines_of(service_->stderr_text())) {
    // Only lines starting with "[ERROR" count; other log lines are ignored.
    if (line.starts_with("[ERROR")) errors.push_back(line);
  }
  // Exactly one error record per call: three calls, three lines.
  ASSERT_EQ(errors.size(), static_cast<std::size_t>(kCalls)) << service_->stderr_text();
  for (const std::string& error : errors) {
    EXPECT_TRUE(error.starts_with(REDIS_FAILED)) << error;
    // The record must be longer than the fixed prefix, so some cause follows "e=".
    EXPECT_GT(error.size(), std::string_view(REDIS_FAILED).size()) << "the error has no cause";
  }
  EXPECT_TRUE(still_serving());
}

INSTANTIATE_TEST_SUITE_P(Faults, RedisFaults,
                         testing::Values(RedisFault::kDown, RedisFault::kRefusesOurPassword,
                                         RedisFault::kNeverAnswers),
                         [](const testing::TestParamInfo<RedisFault>& info) {
                           // Gives each case a readable name suffix instead of the parameter
                           // index.
                           switch (info.param) {
                             case RedisFault::kDown: return "Down";
                             case RedisFault::kRefusesOurPassword: return "RefusesOurPassword";
                             case RedisFault::kNeverAnswers: return "NeverAnswers";
                           }
                           return "";
                         });

// ---------------------------------------------------------------------------
// The caller's deadline passes while the Store is slow in the middle of the
// flow: the caller sees its deadline, and the flow goes no further.

class SlowStore : public Faults, public testing::WithParamInterface<const char*> {};

// Parameterised by the Store method that answers slowly: one in the middle of the flow, or the one
// that creates the device configuration.
TEST_P(SlowStore, APassedDeadlineEndsTheFlowAtTheSlowCall) {
  const std::string slow_method = GetParam();
  TestStore store;
  script_initial_configuration(store);
  pb::CreateOrFindDeviceConfigResponse created;
  created.mutable_device_config()->set_id("cfg1");
  // The slow answer must carry the slowed method's response type: an empty lambda list, or config
  // cfg1.
  TestStore::Answer slow_answer = slow_method == "FindLambdas"
                                      ? TestStore::message(pb::FindLambdasResponse())
                                      : TestStore::message(created);
  // Held 1500 ms, five times the caller's 300 ms deadline.
  store.answer_always(slow_method, std::move(slow_answer).after(1500ms));
  testing_support::RedisServer redis;
  // Subscribed before the service starts, so any notification from the abandoned flow would be
  // seen.
  testing_support::RedisSubscriber subscriber(redis);
  ASSERT_NO_FATAL_FAILURE(start_service("http://" + store.address(), redis.url()));

  EXPECT_EQ(reconfigure("dev1", 300ms).error_code(), grpc::StatusCode::DEADLINE_EXCEEDED);

  // Waits up to 3 s until the slow method has been called and its answer delivered. The emptiness
  // check covers the time before the first call reaches the Store.
  for (int i = 0; i < 300 && (store.in_flight() > 0 || store.methods().empty()); ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(store.in_flight(), 0);
  // Allows 500 ms for any late publish to arrive.
  EXPECT_FALSE(subscriber.next(500ms).has_value()) << "the abandoned flow notified the device";
  ASSERT_FALSE(store.methods().empty());
  // The slow method is the last one the Store saw, so no call followed it.
  EXPECT_EQ(store.methods().back(), slow_method);
  EXPECT_TRUE(still_serving());
}

// The method names serve directly as test name suffixes.
INSTANTIATE_TEST_SUITE_P(Faults, SlowStore, testing::Values("FindLambdas", "CreateOrFindDeviceConfig"),
                         [](const testing::TestParamInfo<const char*>& info) { return info.param; });

// ---------------------------------------------------------------------------
// Clients that break the protocol.

// HTTP/2, written by hand so that it can be cut anywhere.
namespace h2 {

// The fixed bytes an HTTP/2 client sends first on a connection.
constexpr std::string_view PREFACE = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
// HTTP/2 frame type codes and the two flags these tests set.
constexpr std::uint8_t DATA = 0, HEADERS = 1, RST_STREAM = 3, SETTINGS = 4;
constexpr std::uint8_t END_STREAM = 0x1, END_HEADERS = 0x4;

// Builds a frame: a 9-byte header holding the 24-bit length, type, flags and 31-bit stream id in
// big-endian order, then the payload. announced_length lets the header claim a length the payload
// does not have. For example, frame(SETTINGS, 0, 0, "") is the nine bytes 00 00 00 04 00 00 00 00
// 00.
std::string frame(std::uint8_t type, std::uint8_t flags, std::uint32_t stream, std::string_view payload,
                  std::optional<std::uint32_t> announced_length = std::nullopt) {
  const std::uint32_t length = announced_length.value_or(static_cast<std::uint32_t>(payload.size()));
  std::string bytes{static_cast<char>(length >> 16), static_cast<char>(length >> 8),
                    static_cast<char>(length), static_cast<char>(type), static_cast<char>(flags),
                    static_cast<char>(stream >> 24), static_cast<char>(stream >> 16),
                    static_cast<char>(stream >> 8), static_cast<char>(stream)};
  return bytes.append(payload);
}

// HPACK "literal header field without indexing, new name", no Huffman coding.
std::string header(std::string_view name, std::string_view value) {
  // A zero first byte selects this literal form. Each length takes a single byte, so names and
  // values must stay below 127 bytes to fit HPACK's 7-bit length prefix.
  std::string bytes{'\0', static_cast<char>(name.size())};
  bytes.append(name);
  bytes.push_back(static_cast<char>(value.size()));
  return bytes.append(value);
}

// The preface followed by an empty SETTINGS frame on stream 0, the start every client must send.
std::string start_connection() { return std::string(PREFACE) + frame(SETTINGS, 0, 0, ""); }

// A Noop call's request headers on stream 1. END_HEADERS is set but not END_STREAM, so a DATA
// frame may follow.
std::string noop_call_headers() {
  const std::string block = header(":method", "POST") + header(":scheme", "http") +
                            header(":path", NOOP) + header(":authority", "localhost") +
                            header("content-type", "application/grpc") + header("te", "trailers");
  return frame(HEADERS, END_HEADERS, 1, block);
}

// A gRPC length prefix announcing `announced` bytes.
std::string grpc_prefix(std::uint32_t announced) {
  // A zero flag byte (uncompressed), then the 4-byte big-endian length; grpc_prefix(100) gives 00
  // 00 00 00 64.
  return {'\0', static_cast<char>(announced >> 24), static_cast<char>(announced >> 16),
          static_cast<char>(announced >> 8), static_cast<char>(announced)};
}

// Whether `received` holds a HEADERS or RST_STREAM frame on stream 1: the
// call was answered, not left hanging.
bool answers_stream_one(std::string_view received) {
  // Walks the frames one header at a time; a trailing fragment shorter than 9 bytes ends the walk.
  while (received.size() >= 9) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(received[i]); };
    const std::size_t length = byte(0) << 16 | byte(1) << 8 | byte(2);
    // The top bit of the stream field is reserved and masked off.
    const std::uint32_t stream = (byte(5) & 0x7f) << 24 | byte(6) << 16 | byte(7) << 8 | byte(8);
    if (stream == 1 && (byte(3) == HEADERS || byte(3) == RST_STREAM)) return true;
    // Skips header and payload; min keeps a frame whose payload was cut short from overrunning the
    // view.
    received.remove_prefix(std::min(received.size(), 9 + length));
  }
  return false;
}

}  // namespace h2

// A raw TCP connection to the service.
class RawConnection {
 public:
  // A blocking connect to the service on loopback; connected_ stays false if either the socket or
  // the connect fails.
  explicit RawConnection(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    connected_ = fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  }
  ~RawConnection() {
    // reset sets fd_ to -1, so a reset connection is not closed twice.
    if (fd_ >= 0) ::close(fd_);
  }
  // Not copyable, since two copies would close the same descriptor.
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return connected_; }

  // Loops over partial sends and returns false on the first failure. MSG_NOSIGNAL makes a write to
  // a connection the service has closed fail with an error instead of raising SIGPIPE in the test
  // process.
  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
  }

  // Everything the service sends until it closes the connection or stays
  // silent for `quiet`.
  std::string receive(std::chrono::milliseconds quiet = 1s) {
    std::string received;
    pollfd readable{fd_, POLLIN, 0};
    char buffer[4096];
    // Each poll waits up to quiet for more data, so the timer restarts after every read; a poll
    // that times out or fails ends the loop.
    while (::poll(&readable, 1, static_cast<int>(quiet.count())) == 1) {
      const ssize_t got = ::recv(fd_, buffer, sizeof(buffer), 0);
      // Zero means the service closed the connection; a negative result, such as after a reset,
      // also ends the loop.
      if (got <= 0) break;
      received.append(buffer, static_cast<std::size_t>(got));
    }
    return received;
  }

  // Closes with a TCP reset instead of an orderly close.
  void reset() {
    // Lingering enabled with a zero timeout makes close drop unsent data and send a reset.
    const linger abort{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof(abort));
    ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
  bool connected_ = false;
};

// One protocol-breaking client: the bytes it sends, and whether the service must answer its stream
// 1.
struct BrokenClient {
  const char* name;
  std::string bytes;
  bool expects_answer_on_stream_one;
};

std::string pseudo_random_bytes(std::size_t count) {
  // A fixed seed gives the same bytes on every run, so a failure repeats; each 32-bit output is
  // truncated to one byte.
  std::mt19937 generator(20240501);
  std::string bytes(count, '\0');
  for (char& byte : bytes) byte = static_cast<char>(generator());
  return bytes;
}

// Only the two cases that end stream 1 with END_STREAM after complete Noop headers expect an
// answer on that stream. In the others, the connection itself is broken or left open mid-message.
// The SETTINGS case announces 60 bytes and carries 4, and the oversized frame announces 0xffffff
// bytes, above HTTP/2's default 16384-byte maximum. The cut gRPC messages announce 100 bytes and
// carry 3.
std::vector<BrokenClient> broken_clients() {
  using namespace h2;
  // Preface, SETTINGS and the Noop headers: a call that only needs its body.
  const std::string call = start_connection() + noop_call_headers();
  return {
      {"garbage", pseudo_random_bytes(64 * 1024), false},
      {"HTTP/1.1 request", "GET / HTTP/1.1\r\nHost: localhost\r\n\r\n", false},
      {"preface cut short", std::string(PREFACE.substr(0, 10)), false},
      {"frame header cut short", start_connection() + frame(SETTINGS, 0, 0, "").substr(0, 5), false},
      {"frame payload cut short", std::string(PREFACE) + frame(SETTINGS, 0, 0, std::string("\0\x03\0\0", 4), 60), false},
      {"frame longer than allowed", start_connection() + frame(DATA, 0, 1, "abc", 0xffffff), false},
      {"undecodable header block", start_connection() + frame(HEADERS, END_HEADERS, 1, "\xff\xff\xff\xff"),
       false},
      {"gRPC prefix cut short, stream ended",
       call + frame(DATA, END_STREAM, 1, grpc_prefix(0).substr(0, 3)), true},
      {"gRPC message cut short, stream ended",
       call + frame(DATA, END_STREAM, 1, grpc_prefix(100) + "abc"), true},
      {"gRPC message cut short, connection closed", call + frame(DATA, 0, 1, grpc_prefix(100) + "abc"),
       false},
  };
}

TEST_F(Faults, BrokenClientsLeaveItServing) {
  TestStore store;
  // Port 1 on loopback serves as the Redis URL; these tests only send raw bytes or call Noop.
  ASSERT_NO_FATAL_FAILURE(start_service("http://" + store.address(), "redis://127.0.0.1:1"));

  for (const BrokenClient& client : broken_clients()) {
    SCOPED_TRACE(client.name);
    // A fresh connection per client, closed when it goes out of scope at the end of the iteration.
    RawConnection connection(port_);
    ASSERT_TRUE(connection.connected());
    connection.send(client.bytes);  // the service may close the connection before taking it all
    // Collects whatever the service sends until it closes the connection or stays silent for 1 s.
    const std::string received = connection.receive();
    if (client.expects_answer_on_stream_one) {
      EXPECT_TRUE(h2::answers_stream_one(received));
    }
    EXPECT_TRUE(still_serving());
  }
}

TEST_F(Faults, AnOversizedMessageIsRefusedAndTheServiceGoesOn) {
  TestStore store;
  ASSERT_NO_FATAL_FAILURE(start_service("http://" + store.address(), "redis://127.0.0.1:1"));

  // A 5 MiB body sent as a raw Noop call with a 30 s deadline; the service must refuse it with
  // RESOURCE_EXHAUSTED and keep serving.
  const std::string five_mebibytes(5 * 1024 * 1024, 'x');
  grpc::ClientContext context;
  context.set_deadline(std::chrono::system_clock::now() + 30s);
  EXPECT_EQ(testing_support::raw_call(channel_, NOOP, five_mebibytes, &context).status.error_code(),
            grpc::StatusCode::RESOURCE_EXHAUSTED);
  EXPECT_TRUE(still_serving());
}

std::size_t open_descriptors(pid_t pid) {
  // Linux lists one entry per open descriptor of the process under /proc/<pid>/fd.
  const std::filesystem::directory_iterator entries("/proc/" + std::to_string(pid) + "/fd");
  return static_cast<std::size_t>(std::distance(begin(entries), end(entries)));
}

TEST_F(Faults, TenThousandDroppedConnectionsLeaveNothingBehind) {
  // 20 batches of 500: ten thousand connections in all.
  constexpr int kBatches = 20, kBatchSize = 500;
  rlimit files{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
  files.rlim_cur = files.rlim_max;  // the service, started below, inherits it
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &files), 0);
  // Leaves room for a batch's 500 client sockets in this process and the matching accepted ones in
  // the service.
  ASSERT_GE(files.rlim_cur, static_cast<rlim_t>(2 * kBatchSize));

  TestStore store;
  ASSERT_NO_FATAL_FAILURE(start_service("http://" + store.address(), "redis://127.0.0.1:1"));
  ASSERT_TRUE(still_serving());
  // Taken after still_serving, so the channel's own connection is already in the baseline.
  const std::size_t descriptors_before = open_descriptors(service_->pid());

  const std::string preface = h2::start_connection();
  for (int batch = 0; batch < kBatches; ++batch) {
    // Destroying this vector at the end of each batch closes the connections that were not reset.
    std::vector<std::unique_ptr<RawConnection>> connections;
    for (int i = 0; i < kBatchSize; ++i) {
      connections.push_back(std::make_unique<RawConnection>(port_));
      ASSERT_TRUE(connections.back()->connected()) << "batch " << batch << ", connection " << i;
      // Only the even connections send the HTTP/2 start; the odd ones connect and send nothing.
      if (i % 2 == 0) connections.back()->send(preface);
    }
    // Half leave with a reset, half with an orderly close.
    for (int i = 0; i < kBatchSize; i += 2) connections[i]->reset();
  }

  EXPECT_TRUE(still_serving());
  // Every dropped connection's descriptor is released again.
  std::size_t descriptors_after = 0;
  // Polls for up to 10 s (100 × 100 ms) for the service to close its side of the dropped
  // connections.
  for (int i = 0; i < 100; ++i) {
    descriptors_after = open_descriptors(service_->pid());
    if (descriptors_after <= descriptors_before) break;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_LE(descriptors_after, descriptors_before);
}

}  // namespace
