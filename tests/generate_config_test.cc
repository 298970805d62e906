// Configuration assembly against the scripted Store: which calls, in which
// order, with which requests, and what the configuration holds.
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include "digest/md5.h"

#include "support/flow.h"
#include "v1/generate_config.h"

namespace {

namespace pb = orvane::store::v1;
using testing_support::TestStore;
using Methods = std::vector<std::string>;


// Sets only the id and the filename. The empty default name is enough where only ids matter, such
// as the answer to the final lookup by ids.
pb::FileInfo file(const std::string& id, const std::string& name = "") {
  pb::FileInfo info;
  info.set_id(id);
  info.set_filename(name);
  return info;
}

// The "-name" suffix matters because generation derives script filenames from the lambda name,
// e.g. "l4" becomes "l4-name.lambda.lua" in the upload request. Every lambda built here runs at
// all devices unless a test also sets control_plane.
pb::Lambda lambda(const std::string& id, const std::string& script, const std::string& trigger_type,
                  std::vector<std::string> file_ids = {}) {
  pb::Lambda lambda;
  lambda.set_id(id);
  lambda.set_name(id + "-name");
  lambda.set_script(script);
  lambda.set_script_content_type("text/x-lua");
  lambda.set_trigger_type_id(trigger_type);
  lambda.mutable_run_at()->set_all_devices(true);
  for (auto& file_id : file_ids) lambda.add_file_info_ids(file_id);
  return lambda;
}

// Answer is deduced from the pointer-to-member accessor and Record from both arguments. One helper
// can therefore wrap any single-record response: the accessor creates the field on Answer and the
// record is assigned into it.
template <class Answer, class Record>
TestStore::Answer answer_with(Record* (Answer::*mutable_record)(), const Record& record) {
  Answer answer;
  *(answer.*mutable_record)() = record;
  return TestStore::message(answer);
}

// Tests script one answer per expected Store call, in the order generation makes the calls. A
// method scripted twice, like FindFileInfos, is answered in the order scripted. store_, server_,
// run and request come from FlowTest.
class GenerateConfig : public testing_support::FlowTest {
 protected:
  GenerateConfig() {
    device_.set_id("dev1");
    // SUBSCRIPTION_ID is used because generation asks the Store for exactly that id. The regex and
    // the interval come back as the expected config's subscription, with capture_interval_millis
    // copied into capture_interval_ms.
    subscription_.set_id(std::string(v1::SUBSCRIPTION_ID));
    subscription_.set_metric_family_regex("node_.*");
    subscription_.set_capture_interval_millis(15000);
  }

  rpc::Result<pb::DeviceConfig> generate() { return run(v1::generate_config(server_, device_)); }

  void script_subscription() {
    store_.answer("FindSubscription",
                  answer_with(&pb::FindSubscriptionResponse::mutable_subscription, subscription_));
  }
  // The lambdas stay in the given order. That order fixes both the order of the per-script file
  // lookups and the order of the lambdas in the config.
  void script_lambdas(std::vector<pb::Lambda> lambdas) {
    pb::FindLambdasResponse answer;
    for (auto& lambda : lambdas) *answer.add_lambdas() = lambda;
    store_.answer("FindLambdas", TestStore::message(answer));
  }
  void script_no_service_instances() {
    store_.answer("FindServiceInstances", TestStore::message(pb::FindServiceInstancesResponse()));
  }
  // Answers both kinds of FindFileInfos call. One is the per-script lookup by filename, md5 and
  // size, where the first record's id is used. The other is the final lookup by the collected ids,
  // whose records become file_infos.
  void script_files(std::vector<pb::FileInfo> files) {
    pb::FindFileInfosResponse answer;
    for (auto& info : files) *answer.add_file_infos() = info;
    store_.answer("FindFileInfos", TestStore::message(answer));
  }
  // The returned id becomes the script_file_id of the lambda or trigger type whose script was
  // uploaded.
  void script_upload(const pb::FileInfo& info) {
    store_.answer("StreamUploadedFile",
                  answer_with(&pb::StreamUploadedFileResponse::mutable_file_info, info));
  }
  // nullopt leaves script unset, giving no file calls and an empty script_file_id. An empty string
  // sets it, and that still produces a lookup and an upload.
  void script_trigger_type(const std::string& id, bool runs_at_devices,
                           std::optional<std::string> script) {
    pb::LambdaTriggerType trigger_type;
    trigger_type.set_id(id);
    trigger_type.set_name(id + "-name");
    trigger_type.set_runs_at_devices(runs_at_devices);
    if (script) trigger_type.set_script(*script);
    store_.answer("FindLambdaTriggerType",
                  answer_with(&pb::FindLambdaTriggerTypeResponse::mutable_lambda_trigger_type,
                              trigger_type));
  }

  pb::Device device_;
  pb::Subscription subscription_;
};

// With no chassis, hat or fan profile ids, generation makes only these three calls, and there is
// no final FindFileInfos because no file ids are collected.
TEST_F(GenerateConfig, DeviceWithoutReferencesGetsTheSubscriptionOnly) {
  script_subscription();
  script_lambdas({});
  script_no_service_instances();

  auto config = generate();

  ASSERT_TRUE(config.ok()) << config.status().error_message();
  EXPECT_EQ(store_.methods(), (Methods{"FindSubscription", "FindLambdas", "FindServiceInstances"}));
  auto calls = store_.calls();
  // FindSubscription's request is field 1 holding the id; 0x14 means the test expects
  // SUBSCRIPTION_ID to be 20 bytes.
  EXPECT_EQ(calls[0].requests[0], "\x0a\x14" + std::string(v1::SUBSCRIPTION_ID));
  // An empty encoding means every FindLambdas request field is left at its default.
  EXPECT_EQ(calls[1].requests[0], "");
  // The filter in field 1 holds field 7 (tag 0x3a) with the device id, 4 bytes.
  EXPECT_EQ(calls[2].requests[0], std::string("\x0a\x06\x3a\x04" "dev1"));

  // MessageDifferencer compares every field, so any extra field set by generation would fail this
  // test.
  pb::DeviceConfig expected;
  auto* subscription = expected.add_subscriptions();
  subscription->set_id(std::string(v1::SUBSCRIPTION_ID));
  subscription->set_metric_family_regex("node_.*");
  subscription->set_capture_interval_ms(15000);
  EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(*config, expected))
      << config->DebugString();
}

// Each referenced id costs one lookup, in the order chassis, subscription, hat, fan profile.
// agent_id and device_type_id are copied from the device without a Store call.
TEST_F(GenerateConfig, ReadsChassisHatAndFanProfileTheDeviceNames) {
  device_.set_agent_id("agent1");
  device_.set_chassis_id("ch1");
  device_.set_hat_id("hat1");
  device_.set_fan_profile_id("fan1");
  device_.set_device_type_id("type1");
  pb::Chassis chassis;
  chassis.set_id("ch1-stored");
  store_.answer("FindChassis", answer_with(&pb::FindChassisResponse::mutable_chassis, chassis));
  script_subscription();
  pb::Hat hat;
  hat.set_id("hat1");
  hat.set_hat_type_id("hat-type1");
  store_.answer("FindHat", answer_with(&pb::FindHatResponse::mutable_hat, hat));
  pb::FanProfile profile;
  profile.set_type(static_cast<pb::FanProfileType>(2));
  auto* threshold = profile.add_thresholds();
  threshold->set_speed_pct(40);
  threshold->set_temp_c(55.5f);
  store_.answer("FindFanProfile", answer_with(&pb::FindFanProfileResponse::mutable_fan_profile, profile));
  script_lambdas({});
  script_no_service_instances();

  auto config = generate();

  ASSERT_TRUE(config.ok()) << config.status().error_message();
  EXPECT_EQ(store_.methods(), (Methods{"FindChassis", "FindSubscription", "FindHat", "FindFanProfile",
                                       "FindLambdas", "FindServiceInstances"}));
  // Only the chassis id goes into the request: 3 bytes, with no other field encoded.
  EXPECT_EQ(store_.calls()[0].requests[0], "\x0a\x03" "ch1");  // include_relations not written
  EXPECT_EQ(config->agent_id(), "agent1");
  // The config takes the stored chassis's own id, "ch1-stored", rather than the device's
  // chassis_id.
  EXPECT_EQ(config->chassis_id(), "ch1-stored");
  EXPECT_FALSE(config->has_chassis_type_id());
  EXPECT_EQ(config->hat_id(), "hat1");
  EXPECT_EQ(config->hat_type_id(), "hat-type1");
  EXPECT_EQ(config->device_type_id(), "type1");
  // Profile type 2 yields scheme 1; the full mapping is the FanScheme table below.
  EXPECT_EQ(config->fan().scheme(), 1);
  ASSERT_EQ(config->fan().thresholds_size(), 1);
  EXPECT_EQ(config->fan().thresholds(0).temp_c(), 55.5f);
  EXPECT_EQ(config->fan().thresholds(0).speed_pct(), 40u);
  EXPECT_FALSE(config->has_chassis_fan());
}

// Each parameter is a pair of profile type and expected scheme.
class FanScheme : public GenerateConfig, public testing::WithParamInterface<std::pair<int, int>> {};

TEST_P(FanScheme, FollowsTheProfileType) {
  device_.set_fan_profile_id("fan1");
  script_subscription();
  pb::FanProfile profile;
  profile.set_type(static_cast<pb::FanProfileType>(GetParam().first));
  store_.answer("FindFanProfile", answer_with(&pb::FindFanProfileResponse::mutable_fan_profile, profile));
  script_lambdas({});
  script_no_service_instances();

  auto config = generate();

  ASSERT_TRUE(config.ok());
  ASSERT_TRUE(config->has_fan());
  EXPECT_EQ(config->fan().scheme(), GetParam().second);
}

// 0 and 1 both give 0, 2 gives 1, 3 and 4 keep their value, and the value 7 falls back to 0.
INSTANTIATE_TEST_SUITE_P(Types, FanScheme,
                         testing::Values(std::pair{0, 0}, std::pair{1, 0}, std::pair{2, 1},
                                         std::pair{3, 3}, std::pair{4, 4}, std::pair{7, 0}));

// Expected call trace: l1 finds its script as file A, so nothing is uploaded. l2 runs at the
// control plane and costs no calls. l3 has no script. l4 finds nothing and uploads B. Trigger type
// t1 is fetched and its empty script is looked up and uploaded as C. t2 is fetched but does not
// run at devices, so its script is never used. The final FindFileInfos is by ids.
TEST_F(GenerateConfig, LambdasTriggerTypesAndTheirFiles) {
  auto reused = lambda("l1", "print('a')", "t1", {"f1"});
  auto control_plane = lambda("l2", "print('b')", "t9", {"f9"});
  control_plane.mutable_run_at()->set_control_plane(true);
  auto no_script = lambda("l3", "", "t1", {"f1", "f2"});
  auto uploaded = lambda("l4", "print('c')", "t2");
  script_subscription();
  script_lambdas({reused, control_plane, no_script, uploaded});
  script_files({file("A", "l1-name.lambda.lua"), file("ignored")});
  script_files({});
  script_upload(file("B"));
  script_trigger_type("t1", true, "");  // an empty script still makes a file
  script_files({});
  script_upload(file("C"));
  script_trigger_type("t2", false, "print('never')");
  pb::FindServiceInstancesResponse instances;
  auto* instance = instances.add_service_instances();
  instance->set_service_id("svc");
  instance->set_plan_id("plan");
  (*instance->mutable_metadata())["k"] = "v";
  (*instance->mutable_private_metadata())["secret"] = "s";
  store_.answer("FindServiceInstances", TestStore::message(instances));
  script_files({file("C"), file("A")});

  auto config = generate();

  ASSERT_TRUE(config.ok()) << config.status().error_message();
  EXPECT_EQ(store_.methods(),
            (Methods{"FindSubscription", "FindLambdas", "FindFileInfos", "FindFileInfos",
                     "StreamUploadedFile", "FindLambdaTriggerType", "FindFileInfos",
                     "StreamUploadedFile", "FindLambdaTriggerType", "FindServiceInstances",
                     "FindFileInfos"}));

  // Call 2 is l1's lookup, filtering by filename, md5 and size. size is 10 because "print('a')"
  // has ten characters, and no ids are sent. Of the two records answered, the first ("A") is used.
  auto lookup = request<pb::FindFileInfosRequest>(2);
  EXPECT_EQ(lookup.filter().filename(), "l1-name.lambda.lua");
  EXPECT_EQ(lookup.filter().md5(), digest::md5("print('a')"));
  EXPECT_EQ(lookup.filter().size(), 10u);
  EXPECT_EQ(lookup.filter().ids_size(), 0);

  // The whole script travels in a single request, with its filename and size in file_info and its
  // bytes in chunk.
  EXPECT_EQ(store_.calls()[4].requests.size(), 1u);
  auto upload = request<pb::StreamUploadedFileRequest>(4);
  EXPECT_EQ(upload.file_info().filename(), "l4-name.lambda.lua");
  EXPECT_EQ(upload.file_info().size(), 10u);
  EXPECT_EQ(upload.chunk(), "print('c')");

  // The empty trigger type script: size 0 is written, the upload has no chunk.
  const std::string empty_md5 = digest::md5("");
  // Call 6 is the lookup for t1's script. Its filter holds the 29-byte filename, the 16-byte md5
  // of the empty string, and field 4 explicitly encoded as zero.
  EXPECT_EQ(store_.calls()[6].requests[0],
            "\x0a\x33\x0a\x1d" "t1-name.lambdaTriggerType.lua" "\x12\x10" + empty_md5 + std::string("\x20\x00", 2));
  // The upload for the empty script carries only the filename, as field 3 of file_info, so its
  // size is absent even though the lookup sent 0.
  EXPECT_EQ(store_.calls()[7].requests[0], "\x0a\x1f\x1a\x1d" "t1-name.lambdaTriggerType.lua");

  // l2 is left out entirely, and with it its trigger type t9 and its file f9, leaving l1, l3 and
  // l4 in Store order.
  ASSERT_EQ(config->lambdas_size(), 3);
  EXPECT_EQ(config->lambdas(0).script_file_id(), "A");
  EXPECT_EQ(config->lambdas(1).id(), "l3");
  EXPECT_EQ(config->lambdas(1).script_file_id(), "");
  EXPECT_EQ(config->lambdas(1).trigger_type_id(), "t1");
  EXPECT_EQ(config->lambdas(2).script_file_id(), "B");
  EXPECT_EQ(config->lambdas(2).trigger_type_id(), "t2");
  // t2 still appears as l4's trigger_type_id but is not listed among the trigger types, because
  // runs_at_devices is false.
  ASSERT_EQ(config->lambda_trigger_types_size(), 1);
  EXPECT_EQ(config->lambda_trigger_types(0).id(), "t1");
  EXPECT_EQ(config->lambda_trigger_types(0).script_file_id(), "C");

  ASSERT_EQ(config->service_instances_size(), 1);
  // Only metadata is copied into the config instance; private_metadata is not.
  EXPECT_EQ(config->service_instances(0).metadata().size(), 1u);
  EXPECT_EQ(config->service_instances(0).metadata().at("k"), "v");

  // A, f1 | f1, f2 | B | C: neighbours collapse; the Store's order is kept.
  EXPECT_EQ(std::vector<std::string>(config->file_ids().begin(), config->file_ids().end()),
            (Methods{"A", "f1", "f2", "B", "C"}));
  // Call 10 sends the collected file_ids as the filter's ids, with no filename.
  auto files = request<pb::FindFileInfosRequest>(10);
  EXPECT_EQ(files.filter().ids_size(), 5);
  EXPECT_FALSE(files.filter().has_filename());
  // file_infos are the Store's answer records as returned, so "C" comes first even though "A" was
  // collected first.
  ASSERT_EQ(config->file_infos_size(), 2);
  EXPECT_EQ(config->file_infos(0).id(), "C");
}

// A, A, B, A becomes A, B, A: only consecutive repeats are dropped. The empty script causes no
// lookup, which is why the final FindFileInfos is call 3.
TEST_F(GenerateConfig, OnlyAdjacentRepeatsOfFileIdsCollapse) {
  script_subscription();
  script_lambdas({lambda("l1", "", "", {"A", "A", "B", "A"})});
  script_no_service_instances();
  script_files({});

  auto config = generate();

  ASSERT_TRUE(config.ok());
  auto files = request<pb::FindFileInfosRequest>(3);
  EXPECT_EQ(std::vector<std::string>(files.filter().ids().begin(), files.filter().ids().end()),
            (Methods{"A", "B", "A"}));
  EXPECT_EQ(store_.methods()[2], "FindServiceInstances");  // no trigger type for an empty id
}

// l3 repeats t2, which was already fetched, so only two lookups happen, t2 then t1. Without
// scripts they make no file calls and no ids are collected, leaving five calls with no final
// FindFileInfos.
TEST_F(GenerateConfig, RepeatedTriggerTypesAreLookedUpOnceInOrderOfFirstAppearance) {
  script_subscription();
  script_lambdas({lambda("l1", "", "t2"), lambda("l2", "", "t1"), lambda("l3", "", "t2")});
  script_trigger_type("t2", true, std::nullopt);
  script_trigger_type("t1", true, std::nullopt);
  script_no_service_instances();

  auto config = generate();

  ASSERT_TRUE(config.ok());
  EXPECT_EQ(request<pb::FindLambdaTriggerTypeRequest>(2).id(), "t2");
  EXPECT_EQ(request<pb::FindLambdaTriggerTypeRequest>(3).id(), "t1");
  ASSERT_EQ(config->lambda_trigger_types_size(), 2);
  EXPECT_EQ(config->lambda_trigger_types(0).script_file_id(), "");
  EXPECT_EQ(store_.methods().size(), 5u);  // no FindFileInfos: nothing referenced
}

// The empty trigger type ids keep trigger lookups out of the trace. The failing status and message
// come back unchanged, and no later call such as FindServiceInstances is made.
TEST_F(GenerateConfig, AFailingSecondUploadEndsTheGenerationAfterTheFirst) {
  script_subscription();
  script_lambdas({lambda("l1", "one", ""), lambda("l2", "two", "")});
  script_files({});
  script_upload(file("first"));
  script_files({});
  store_.answer("StreamUploadedFile", TestStore::status(grpc::StatusCode::RESOURCE_EXHAUSTED, "disk full"));

  auto config = generate();

  ASSERT_FALSE(config.ok());
  EXPECT_EQ(config.status().error_code(), grpc::StatusCode::RESOURCE_EXHAUSTED);
  EXPECT_EQ(config.status().error_message(), "disk full");
  EXPECT_EQ(store_.methods(), (Methods{"FindSubscription", "FindLambdas", "FindFileInfos",
                                       "StreamUploadedFile", "FindFileInfos", "StreamUploadedFile"}));
}

// Every call of a full generation, in order; the failing one ends it unchanged.
class StatusFromEachCall : public GenerateConfig, public testing::WithParamInterface<int> {};

// The device references chassis, hat and fan profile, and one lambda has script "x" and trigger
// t1. The default LambdaTriggerType answered at index 7 has no script, so it adds no file calls.
// The upload's "F" makes the final FindFileInfos happen.
TEST_P(StatusFromEachCall, EndsTheGenerationUnchanged) {
  device_.set_chassis_id("ch1");
  device_.set_hat_id("hat1");
  device_.set_fan_profile_id("fan1");
  const Methods full{"FindChassis",   "FindSubscription",     "FindHat",
                     "FindFanProfile", "FindLambdas",         "FindFileInfos",
                     "StreamUploadedFile", "FindLambdaTriggerType", "FindServiceInstances",
                     "FindFileInfos"};
  const int failing = GetParam();
  const std::vector<TestStore::Answer> answers{
      answer_with(&pb::FindChassisResponse::mutable_chassis, pb::Chassis()),
      answer_with(&pb::FindSubscriptionResponse::mutable_subscription, subscription_),
      answer_with(&pb::FindHatResponse::mutable_hat, pb::Hat()),
      answer_with(&pb::FindFanProfileResponse::mutable_fan_profile, pb::FanProfile()),
      TestStore::message([] {
        pb::FindLambdasResponse answer;
        *answer.add_lambdas() = lambda("l1", "x", "t1");
        return answer;
      }()),
      TestStore::message(pb::FindFileInfosResponse()),
      answer_with(&pb::StreamUploadedFileResponse::mutable_file_info, file("F")),
      answer_with(&pb::FindLambdaTriggerTypeResponse::mutable_lambda_trigger_type,
                  pb::LambdaTriggerType()),
      TestStore::message(pb::FindServiceInstancesResponse()),
      TestStore::message(pb::FindFileInfosResponse()),
  };
  // Answers are scripted only up to the failing index, so any call past it would have no answer.
  // The methods check at the end confirms no such call is made.
  for (int i = 0; i <= failing; ++i) {
    store_.answer(full[i], i == failing ? TestStore::status(grpc::StatusCode::NOT_FOUND, "nope " + full[i])
                                        : answers[i]);
  }

  auto config = generate();

  ASSERT_FALSE(config.ok());
  EXPECT_EQ(config.status().error_code(), grpc::StatusCode::NOT_FOUND);
  EXPECT_EQ(config.status().error_message(), "nope " + full[failing]);
  EXPECT_EQ(store_.methods(), Methods(full.begin(), full.begin() + failing + 1));
}

// Range(0, 10) fails each of the ten calls in the full list once.
INSTANTIATE_TEST_SUITE_P(Calls, StatusFromEachCall, testing::Range(0, 10));

// Empty bytes decode to a FindHatResponse without its hat field. The error is INTERNAL and names
// the method, the missing field and the requested id.
TEST_F(GenerateConfig, AnAnswerWithoutItsRecordNamesTheCallAndTheId) {
  device_.set_hat_id("hat1");
  script_subscription();
  store_.answer("FindHat", TestStore::bytes(""));

  auto config = generate();

  ASSERT_FALSE(config.ok());
  EXPECT_EQ(config.status().error_code(), grpc::StatusCode::INTERNAL);
  EXPECT_EQ(config.status().error_message(), "FindHat answered without a hat for id \"hat1\"");
}

}  // namespace
