// The Reconfig service as a caller sees it, through a real gRPC client.
#include <grpcpp/create_channel.h>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "rpc/server.h"
#include "support/raw_call.h"
#include "v1/reconfig_server.h"

namespace {

using testing_support::raw_call;

// raw_call sends raw bytes on these paths with no generated stub, so the server's own decoding and
// dispatch are what is tested.
const std::string kNoop = "/orvane.reconfig.v1.Reconfig/Noop";
const std::string kReconfigureDevice = "/orvane.reconfig.v1.Reconfig/ReconfigureDevice";

// An unknown length-delimited field (tag 15) whose whole message is `size` bytes.
std::string message_of_size(std::size_t size) {
  std::string message = "\x7a";
  std::size_t body = size - 1 - 1;
  // The length varint's size depends on the body length, which itself depends on that varint's
  // size. The loop tries 1, 2, ... bytes until the body length needs exactly that many. For size
  // 4194304, one to three bytes leave bodies of at least 2^21, needing four, and four bytes leave
  // 4194299, which needs four, so it stops.
  for (int varint_bytes = 1;; ++varint_bytes) {
    body = size - 1 - varint_bytes;
    std::size_t bytes_needed = 1;
    for (std::size_t v = body; v >= 0x80; v >>= 7) ++bytes_needed;
    if (static_cast<int>(bytes_needed) == varint_bytes) break;
  }
  // Base-128 varint: low seven bits first, with the high bit set on every byte but the last.
  for (std::size_t v = body;; v >>= 7) {
    if (v < 0x80) {
      message += static_cast<char>(v);
      break;
    }
    message += static_cast<char>((v & 0x7f) | 0x80);
  }
  message.append(body, 'x');
  return message;
}

class ReconfigSurface : public testing::Test {
 protected:
  // Port 0 lets the OS pick a free port. server_->port() then gives the real one for the client
  // channel.
  void SetUp() override {
    std::string error;
    server_ = rpc::Server::start("127.0.0.1:0", v1::reconfig_server(object_), error);
    ASSERT_NE(server_, nullptr) << error;
    channel_ = grpc::CreateChannel("127.0.0.1:" + std::to_string(server_->port()),
                                   grpc::InsecureChannelCredentials());
  }
  // The guard covers a start that failed, where server_ stayed null.
  void TearDown() override {
    if (server_) server_->shutdown(std::chrono::seconds(1));
  }

  // Both the Redis URL and the Store channel point at port 1. The calls in these tests end in
  // Noop, in dispatch failures, or in decode failures.
  v1::DeviceReconfigGrpcServerV1 object_{
      std::get<v1::RedisClient>(v1::RedisClient::from_url("redis://127.0.0.1:1")),
      grpc::CreateChannel("127.0.0.1:1", grpc::InsecureChannelCredentials())};
  std::unique_ptr<rpc::Server> server_;
  std::shared_ptr<grpc::Channel> channel_;
};

TEST_F(ReconfigSurface, NoopAnswersEmptyWhateverTheRequestCarries) {
  // The second request carries fields 1 and 2, and Noop still answers an empty message.
  for (const std::string request : {std::string(), std::string("\x08\x01\x12\x02hi", 6)}) {
    auto answer = raw_call(channel_, kNoop, request);
    EXPECT_TRUE(answer.status.ok()) << answer.status.error_message();
    EXPECT_EQ(answer.message, "");
  }
}

TEST_F(ReconfigSurface, OtherPathsAreUnimplemented) {
  // Paths match exactly, so a lowercase method name, another service's method and "/" all get
  // UNIMPLEMENTED.
  for (const std::string path : {"/orvane.reconfig.v1.Reconfig/noop", "/orvane.reconfig.v1.Reconfig/Other",
                                 "/orvane.store.v1.Store/FindDevice", "/"}) {
    auto answer = raw_call(channel_, path, "");
    EXPECT_EQ(answer.status.error_code(), grpc::StatusCode::UNIMPLEMENTED) << path;
  }
}

TEST_F(ReconfigSurface, UndecodableRequestIsInternalWithThePath) {
  // Bytes ff fe are not valid UTF-8. The error names the message type and the field.
  auto answer = raw_call(channel_, kReconfigureDevice, std::string("\x0a\x02\xff\xfe", 4));
  EXPECT_EQ(answer.status.error_code(), grpc::StatusCode::INTERNAL);
  EXPECT_EQ(answer.status.error_message(),
            "failed to decode Protobuf message: ReconfigureDeviceRequest.device_id: "
            "invalid string value: data is not UTF-8 encoded");
}

TEST_F(ReconfigSurface, TruncatedRequestIsInternal) {
  // Field 1 declares 5 bytes but none follow. Only the message prefix is fixed, so the rest of the
  // decoder's text may vary.
  auto answer = raw_call(channel_, kNoop, std::string("\x0a\x05", 2));
  EXPECT_EQ(answer.status.error_code(), grpc::StatusCode::INTERNAL);
  EXPECT_EQ(answer.status.error_message().rfind("failed to decode Protobuf message: ", 0), 0u);
}

// 4194304 bytes is exactly 4 MiB and is accepted, while one byte more is refused. The empty call
// afterwards shows the channel still serves requests after that refusal.
TEST_F(ReconfigSurface, MessageSizeLimitIs4MiB) {
  EXPECT_TRUE(raw_call(channel_, kNoop, message_of_size(4194304)).status.ok());
  // gRPC refuses a larger message before any handler runs.
  EXPECT_EQ(raw_call(channel_, kNoop, message_of_size(4194305)).status.error_code(),
            grpc::StatusCode::RESOURCE_EXHAUSTED);
  EXPECT_TRUE(raw_call(channel_, kNoop, "").status.ok());
}

TEST_F(ReconfigSurface, CompressedRequestsAreRefused) {
  grpc::ClientContext context;
  context.set_compression_algorithm(GRPC_COMPRESS_GZIP);
  // With gzip requested, the server answers UNIMPLEMENTED instead of running Noop.
  auto answer = raw_call(channel_, kNoop, std::string(100, '\0'), &context);
  EXPECT_EQ(answer.status.error_code(), grpc::StatusCode::UNIMPLEMENTED);
}

// Eight threads share one channel and make 50 calls each, so 400 successes are expected. The
// counter is atomic because all threads increment it.
TEST_F(ReconfigSurface, ServesHundredsOfConcurrentCalls) {
  std::vector<std::thread> clients;
  std::atomic<int> ok{0};
  for (int i = 0; i < 8; ++i) {
    clients.emplace_back([&] {
      for (int call = 0; call < 50; ++call) {
        if (raw_call(channel_, kNoop, "").status.ok()) ++ok;
      }
    });
  }
  for (auto& client : clients) client.join();
  EXPECT_EQ(ok, 400);
}

}  // namespace
