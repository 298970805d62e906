/*
 * Runs notify_device against a real Redis server and checks three things: what a pattern
 * subscriber receives, the returned status, and the log records. Each call goes through notify(),
 * which drives the flow to completion on its own QueueThread. The event payload is a protobuf
 * field 7 that wraps field 1 holding the configuration id. The channel is the device id appended
 * to "d:tunnelOutbox:". Two paths end without a publish and differ in result: a payload whose
 * encoding is not UTF-8 is refused with INTERNAL, while an unreachable Redis still returns OK
 * after one error record.
 */
#include "v1/notify_device.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "log/log.h"
#include "rpc/queue_thread.h"
#include "support/captured_log.h"
#include "support/ports.h"
#include "support/redis_server.h"

namespace v1 {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing_support::CapturedLog;
using testing_support::RedisServer;
using testing_support::RedisSubscriber;

// std::get throws if from_url yields its other alternative, so an unusable URL fails the test
// immediately.
RedisClient client_for(const std::string& url) {
  return std::get<RedisClient>(RedisClient::from_url(url));
}

// A fresh QueueThread is used for each call, and run blocks until the flow finishes and returns
// its status.
grpc::Status notify(const RedisClient& client, const std::string& device_id,
                    const std::string& device_config_id) {
  rpc::QueueThread queue;
  return queue.run(notify_device(client, device_id, device_config_id));
}

// In each payload, 0x3a is field 7 and its length covers the inner field 1 with the id. An empty
// id still yields field 7 with length 0. A device id containing colons is appended to the channel
// verbatim.
TEST(NotifyDevice, PublishesConfigChangedEventOnDeviceOutbox) {
  const struct {
    std::string device_id;
    std::string device_config_id;
    std::string channel;
    std::string payload;
  } cases[] = {
      {"dev1", "abc", "d:tunnelOutbox:dev1", "\x3a\x05\x0a\x03" "abc"},
      {"dev1", "", "d:tunnelOutbox:dev1", std::string("\x3a\x00", 2)},
      {"site:a:dev:1", "abc", "d:tunnelOutbox:site:a:dev:1", "\x3a\x05\x0a\x03" "abc"},
      // The longest id whose lengths all stay below 0x80, so valid UTF-8.
      {"dev1", std::string(125, 'c'), "d:tunnelOutbox:dev1",
       "\x3a\x7f\x0a\x7d" + std::string(125, 'c')},
  };
  // One server and client serve every case. A subscriber is opened per case, before the notify, so
  // next() yields that case's publish.
  const RedisServer server;
  const RedisClient client = client_for(server.url());
  CapturedLog log(logging::reconfigure_device());
  for (const auto& expected : cases) {
    SCOPED_TRACE(expected.channel + " " + expected.device_config_id);
    RedisSubscriber subscriber(server);
    EXPECT_TRUE(notify(client, expected.device_id, expected.device_config_id).ok());
    const auto message = subscriber.next();
    ASSERT_TRUE(message.has_value());
    EXPECT_EQ(message->channel, expected.channel);
    EXPECT_EQ(message->payload, expected.payload);
  }
  // No record is logged on any successful path.
  EXPECT_THAT(log.lines(), IsEmpty());
}

// The event is 0x3a, 0x80, 0x01, ..., so index 1 is the 0x80 byte that starts the invalid
// sequence.
TEST(NotifyDevice, RefusesPayloadThatIsNotUtf8AndSendsNothing) {
  const RedisServer server;
  RedisSubscriber subscriber(server);
  // 126 bytes make the event 128 long, a length varint (80 01) that is not UTF-8.
  const grpc::Status status = notify(client_for(server.url()), "dev1", std::string(126, 'c'));
  EXPECT_EQ(status.error_code(), grpc::StatusCode::INTERNAL);
  EXPECT_EQ(status.error_message(), "invalid utf-8 sequence of 1 bytes from index 1");

  // Nothing else should be on the channel, so the first message received must be this sentinel; a
  // publish by the refused notify would arrive first.
  testing_support::publish(server, "sentinel", "");
  const auto message = subscriber.next();
  ASSERT_TRUE(message.has_value());
  EXPECT_EQ(message->channel, "sentinel");
}

// The URL contains a password and points at a free port with nothing listening, so the connection
// is refused. notify still returns OK after logging exactly one record.
TEST(NotifyDevice, LogsOneErrorWhenRedisIsDownAndSucceeds) {
  const std::string url = "redis://:hunter2@127.0.0.1:" + std::to_string(testing_support::free_port());
  CapturedLog log(logging::reconfigure_device());
  EXPECT_TRUE(notify(client_for(url), "dev1", "abc").ok());
  // The one record names the cause and never the password.
  EXPECT_THAT(log.lines(), ElementsAre("E|Failed connecting to Redis; device will not be notified of "
                                       "reconfig e=cannot connect to Redis: Connection refused"));
}

}  // namespace
}  // namespace v1
