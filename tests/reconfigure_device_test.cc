// The ReconfigureDevice flow against the scripted Store and a real Redis.
#include "v1/reconfigure_device.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "codec/codec.h"
#include "log/log.h"
#include "support/captured_log.h"
#include "support/flow.h"
#include "support/redis_server.h"

namespace {

namespace pb = orvane::store::v1;
namespace api = orvane::reconfig::v1;
using testing_support::CapturedLog;
using testing_support::RedisServer;
using testing_support::RedisSubscriber;
using testing_support::TestStore;
using Methods = std::vector<std::string>;

// Both hashes are 16 characters, and the flow compares them as plain strings.
const std::string kOldHash = "0123456789abcdef";
const std::string kNewHash = "fedcba9876543210";

// As a function-local static, the server starts on first use and is shared by every test in this
// binary that uses this fixture's default URL.
RedisServer& redis() {
  static RedisServer server;
  return server;
}

class ReconfigureDevice : public testing_support::FlowTest {
 protected:
  // FlowTest connects to the given Redis URL, and subclasses pass a down or password-protected
  // server instead.
  explicit ReconfigureDevice(const std::string& redis_url = redis().url()) : FlowTest(redis_url) {
    device_.set_id("dev1");
    device_.set_name("Device One");
  }

  rpc::Result<api::ReconfigureDeviceResponse> reconfigure(const std::string& id = "dev1") {
    api::ReconfigureDeviceRequest request;
    request.set_device_id(id);
    return run(v1::reconfigure_device::handle(server_, request));
  }

  void script_device() {
    pb::FindDeviceResponse answer;
    *answer.mutable_device() = device_;
    answer.mutable_relations()->add_tags()->set_id("dropped");
    store_.answer("FindDevice", TestStore::message(answer));
  }
  // with_config false still sends a hash but no device_config, and the flow treats that as initial
  // configuration even when the hashes match.
  void script_current(bool with_config, const std::string& hash) {
    pb::FindDeviceConfigResponse answer;
    if (with_config) answer.mutable_device_config()->set_id("cfg-old");
    answer.set_hash_md5(hash);
    store_.answer("FindDeviceConfig", TestStore::message(answer));
  }
  // The device has no chassis, hat or fan ids, so generation makes only these three calls.
  void script_generation() {
    pb::FindSubscriptionResponse subscription;
    subscription.mutable_subscription()->set_id("c1l3s8en8s3p9tqkiotg");
    store_.answer("FindSubscription", TestStore::message(subscription));
    store_.answer("FindLambdas", TestStore::message(pb::FindLambdasResponse()));
    store_.answer("FindServiceInstances", TestStore::message(pb::FindServiceInstancesResponse()));
  }
  // agent_id "from-the-store" lets tests tell the Store's answer apart from the submitted
  // configuration in the response.
  void script_created(const std::string& id, const std::string& hash) {
    pb::CreateOrFindDeviceConfigResponse answer;
    answer.mutable_device_config()->set_id(id);
    answer.mutable_device_config()->set_agent_id("from-the-store");
    answer.set_hash_md5(hash);
    store_.answer("CreateOrFindDeviceConfig", TestStore::message(answer));
  }
  // A whole call for a device whose current configuration has `current_hash`.
  void script_call(const std::string& current_hash, const std::string& new_hash,
                   const std::string& new_id = "cfg-new") {
    // A config_id makes the flow call FindDeviceConfig for it.
    device_.set_config_id("cfg-old");
    script_device();
    script_current(true, current_hash);
    script_generation();
    script_created(new_id, new_hash);
  }

  pb::Device device_;
};

// The device has no config_id, so FindDeviceConfig is skipped and the configuration counts as
// initial.
TEST_F(ReconfigureDevice, InitialConfigurationIsRecordedAndPublished) {
  RedisSubscriber subscriber(redis(), "d:tunnelOutbox:*");
  CapturedLog log(logging::reconfigure_device());
  script_device();
  script_generation();
  script_created("cfg1", kNewHash);

  auto response = reconfigure();

  ASSERT_TRUE(response.ok()) << response.status().error_message();
  EXPECT_EQ(store_.methods(), (Methods{"FindDevice", "FindSubscription", "FindLambdas",
                                       "FindServiceInstances", "CreateOrFindDeviceConfig"}));
  // FindDevice's request holds field 1 with the 4-byte device id.
  EXPECT_EQ(store_.calls()[0].requests[0], "\x0a\x04" "dev1");
  auto submitted = request<pb::CreateOrFindDeviceConfigRequest>(4);
  EXPECT_EQ(submitted.device_config().subscriptions(0).id(), "c1l3s8en8s3p9tqkiotg");
  // The configuration is submitted without an id. The published id "cfg1" comes from the Store's
  // answer.
  EXPECT_EQ(submitted.device_config().id(), "");

  auto published = subscriber.next();
  ASSERT_TRUE(published.has_value());
  EXPECT_EQ(published->channel, "d:tunnelOutbox:dev1");
  EXPECT_EQ(published->payload, "\x3a\x06\x0a\x04" "cfg1");

  EXPECT_TRUE(response->needed_reconfig());
  EXPECT_EQ(response->device_config().agent_id(), "from-the-store");
  EXPECT_EQ(response->device().name(), "Device One");
  EXPECT_EQ(log.lines(), Methods{"D|Device needed initial config device_id=dev1"});
}

// No subscriber is opened, and none is needed, since equal hashes mean nothing is published.
TEST_F(ReconfigureDevice, EqualHashesNeedNoReconfigAndNoRedis) {
  CapturedLog log(logging::reconfigure_device());
  script_call(kOldHash, kOldHash);

  auto response = reconfigure();

  ASSERT_TRUE(response.ok());
  EXPECT_EQ(store_.methods()[1], "FindDeviceConfig");
  // FindDeviceConfig looks up the device's current config_id, not the new one.
  EXPECT_EQ(store_.calls()[1].requests[0], "\x0a\x07" "cfg-old");
  EXPECT_FALSE(response->needed_reconfig());
  EXPECT_EQ(codec::encode(*response).substr(0, 1), "\x12");  // field 1 not written
  // The response still carries the Store's new configuration, while the returned device keeps
  // pointing at cfg-old.
  EXPECT_EQ(response->device_config().id(), "cfg-new");
  EXPECT_EQ(response->device().config_id(), "cfg-old");
  EXPECT_EQ(log.lines(), Methods{"D|Device did not need reconfig device_id=dev1"});
}

struct HashCase {
  std::string current;
  std::string fresh;
  bool needed;
};

// An empty hash equals an empty hash, and a 15-character prefix differs from the full hash, so
// only exact equality counts.
TEST_F(ReconfigureDevice, HashesAreComparedByteForByte) {
  const std::vector<HashCase> cases{
      {"", "", false},
      {"", kNewHash, true},
      {kOldHash, kNewHash, true},
      {kOldHash, kOldHash.substr(0, 15), true},
  };
  for (const auto& c : cases) {
    // Each iteration scripts a full fresh call, and config_id is set so FindDeviceConfig is always
    // consulted.
    script_call(c.current, c.fresh);
    auto response = reconfigure();
    ASSERT_TRUE(response.ok());
    EXPECT_EQ(response->needed_reconfig(), c.needed) << c.current.size() << " vs " << c.fresh.size();
  }
}

TEST_F(ReconfigureDevice, ChangedHashIsPublished) {
  RedisSubscriber subscriber(redis(), "d:tunnelOutbox:*");
  CapturedLog log(logging::reconfigure_device());
  script_call(kOldHash, kNewHash);

  auto response = reconfigure();

  ASSERT_TRUE(response.ok());
  EXPECT_TRUE(response->needed_reconfig());
  auto published = subscriber.next();
  ASSERT_TRUE(published.has_value());
  // The payload is the 7-byte id inside field 1, wrapped in field 7 of length 9.
  EXPECT_EQ(published->payload, "\x3a\x09\x0a\x07" "cfg-new");
  EXPECT_EQ(log.lines(),
            Methods{"D|Device needed reconfig because config hash has changed device_id=dev1"});
}

// The hashes are equal here (both kNewHash), yet a missing stored configuration still forces an
// initial reconfig.
TEST_F(ReconfigureDevice, ConfigIdWithoutAStoredConfigurationIsInitial) {
  CapturedLog log(logging::reconfigure_device());
  device_.set_config_id("cfg-gone");
  script_device();
  script_current(false, kNewHash);
  script_generation();
  script_created("cfg1", kNewHash);

  auto response = reconfigure();

  ASSERT_TRUE(response.ok());
  EXPECT_TRUE(response->needed_reconfig());
  EXPECT_EQ(log.lines(), Methods{"D|Device needed initial config device_id=dev1"});
}

TEST_F(ReconfigureDevice, StatusFromFindDeviceEndsTheCall) {
  // The Store's status passes through unchanged, and no later call is made.
  store_.answer("FindDevice", TestStore::status(grpc::StatusCode::NOT_FOUND, "device dev9 not found"));

  auto response = reconfigure("dev9");

  ASSERT_FALSE(response.ok());
  EXPECT_EQ(response.status().error_code(), grpc::StatusCode::NOT_FOUND);
  EXPECT_EQ(response.status().error_message(), "device dev9 not found");
  EXPECT_EQ(store_.methods(), Methods{"FindDevice"});
}

TEST_F(ReconfigureDevice, StatusesOfTheLaterStepsPassThrough) {
  // Each iteration scripts the steps before the failing one normally, then asserts that the
  // failing call is the last one made and its status passes through.
  for (const std::string failing : {"FindDeviceConfig", "FindSubscription", "CreateOrFindDeviceConfig"}) {
    device_.set_config_id("cfg-old");
    script_device();
    if (failing == "FindDeviceConfig") {
      store_.answer(failing, TestStore::status(grpc::StatusCode::ABORTED, failing));
    } else {
      script_current(true, kOldHash);
      if (failing == "FindSubscription") {
        store_.answer(failing, TestStore::status(grpc::StatusCode::ABORTED, failing));
      } else {
        script_generation();
        store_.answer(failing, TestStore::status(grpc::StatusCode::ABORTED, failing));
      }
    }
    auto response = reconfigure();
    ASSERT_FALSE(response.ok());
    EXPECT_EQ(response.status().error_code(), grpc::StatusCode::ABORTED);
    EXPECT_EQ(response.status().error_message(), failing);
    EXPECT_EQ(store_.methods().back(), failing);
  }
}

TEST_F(ReconfigureDevice, AnswersWithoutTheirRecordFailTheCall) {
  // An empty encoding decodes to a response without its device.
  store_.answer("FindDevice", TestStore::bytes(""));
  auto without_device = reconfigure();
  ASSERT_FALSE(without_device.ok());
  EXPECT_EQ(without_device.status().error_message(),
            "FindDevice answered without a device for id \"dev1\"");

  // The device has no config_id, so no FindDeviceConfig answer is scripted. The error names the
  // requested device id even though the missing record is a configuration.
  script_device();
  script_generation();
  store_.answer("CreateOrFindDeviceConfig", TestStore::bytes(""));
  auto without_config = reconfigure();
  ASSERT_FALSE(without_config.ok());
  EXPECT_EQ(without_config.status().error_code(), grpc::StatusCode::INTERNAL);
  EXPECT_EQ(without_config.status().error_message(),
            "CreateOrFindDeviceConfig answered without a device_config for id \"dev1\"");
}

// A 126-character id makes the event 128 bytes long. Its length varint is not UTF-8, so the call
// fails with INTERNAL, unlike a Redis that cannot be reached.
TEST_F(ReconfigureDevice, AConfigurationIdTooLongForTheTunnelIsInternalAndNotPublished) {
  script_device();
  script_generation();
  script_created(std::string(126, 'x'), kNewHash);

  auto response = reconfigure();

  ASSERT_FALSE(response.ok());
  EXPECT_EQ(response.status().error_code(), grpc::StatusCode::INTERNAL);
  EXPECT_EQ(response.status().error_message(), "invalid utf-8 sequence of 1 bytes from index 1");
}

TEST_F(ReconfigureDevice, ManyCallsWaitOnTheStoreAtOnce) {
  // Every FindDevice answer is delayed 300 ms. Serial handling would leave at most one call
  // waiting, while concurrent handling lets all 50 wait at once.
  store_.answer_always("FindDevice", TestStore::status(grpc::StatusCode::NOT_FOUND, "later")
                                         .after(std::chrono::milliseconds(300)));
  constexpr int kCalls = 50;
  std::atomic<int> finished{0};
  api::ReconfigureDeviceRequest request;
  for (int i = 0; i < kCalls; ++i) {
    // The request carries an empty device id. The callback counts completion whatever the result.
    rpc::spawn(queue_.queue(), v1::reconfigure_device::handle(server_, request),
               [&finished](auto) { ++finished; });
  }
  int most_waiting = 0;
  // Polling every 5 ms, much shorter than the 300 ms delay, lets the peak in_flight count be
  // sampled while all calls wait.
  while (finished < kCalls) {
    most_waiting = std::max(most_waiting, store_.in_flight());
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(most_waiting, kCalls);
}

class ReconfigureDeviceWithRedisDown : public ReconfigureDevice {
 protected:
  // Port 1 on localhost makes the Redis connection fail.
  ReconfigureDeviceWithRedisDown() : ReconfigureDevice("redis://127.0.0.1:1") {}
};

TEST_F(ReconfigureDeviceWithRedisDown, TheCallSucceedsWithOneErrorRecord) {
  CapturedLog log(logging::reconfigure_device());
  script_call(kOldHash, kNewHash);

  auto response = reconfigure();

  ASSERT_TRUE(response.ok());
  EXPECT_TRUE(response->needed_reconfig());
  auto lines = log.lines();
  // The first line is the decision record and the second is the Redis error, and the call still
  // reports needed_reconfig.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].rfind("E|Failed connecting to Redis; device will not be notified of reconfig e=", 0), 0u)
      << lines[1];
}

// A separate static server requires a password, so authentication is actually exercised.
RedisServer& redis_with_password() {
  static RedisServer server(testing_support::RedisServerOptions{.password = "s3cret"});
  return server;
}

class ReconfigureDeviceWithPassword : public ReconfigureDevice {
 protected:
  // The URL carries the password and selects database 3. A failure to authenticate or to select
  // would show up as an extra error line.
  ReconfigureDeviceWithPassword()
      : ReconfigureDevice("redis://:s3cret@127.0.0.1:" + std::to_string(redis_with_password().port()) + "/3") {}
};

TEST_F(ReconfigureDeviceWithPassword, AuthenticatesSelectsTheDatabaseAndPublishes) {
  RedisSubscriber subscriber(redis_with_password(), "d:tunnelOutbox:*");
  CapturedLog log(logging::reconfigure_device());
  script_call(kOldHash, kNewHash);

  auto response = reconfigure();

  ASSERT_TRUE(response.ok());
  auto published = subscriber.next();
  ASSERT_TRUE(published.has_value());
  EXPECT_EQ(published->channel, "d:tunnelOutbox:dev1");
  // Only the decision record is logged, which shows that authentication and database selection
  // succeeded.
  EXPECT_EQ(log.lines().size(), 1u);  // the decision only, no error
}

}  // namespace
