// End-to-end tests of orvane-store-dev: the real binary on a free port,
// called through the generated Store stub.
#include <google/protobuf/util/message_differencer.h>
#include <grpcpp/create_channel.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "digest/md5.h"
#include "orvane/agent/v2/tunnel.pb.h"
#include "orvane/store/v1/store.grpc.pb.h"
#include "support/ports.h"
#include "support/process.h"
#include "support/redis_server.h"

namespace {

namespace pb = orvane::store::v1;
using Stub = pb::Store::Stub;

// The path is fixed at compile time from ORVANE_BINARY_DIR, so every test here runs the binary of
// the build tree it was compiled with.
const std::string BINARY = ORVANE_BINARY_DIR "/tools/store_dev/orvane-store-dev";

// Small enough to know by heart; lambdas and instances out of id order so
// that dataset order shows.
constexpr char DATASET[] = R"json({
  "devices": [
    {"id": "dev-a", "name": "a", "chassis_id": "ch-1", "config_id": "cfg-1"},
    {"id": "dev-b", "name": "b"}
  ],
  "chassis": [{"id": "ch-1", "name": "rack"}],
  "hats": [{"id": "hat-1", "device_id": "dev-a"}],
  "fan_profiles": [{"id": "fan-1", "name": "odd", "type": 7}],
  "subscriptions": [{"id": "sub-1", "capture_interval_millis": 15000}],
  "lambda_trigger_types": [{"id": "tt-1", "name": "cron", "script": ""}],
  "lambdas": [
    {"id": "l-2", "name": "two", "run_at": {"all_devices": true}},
    {"id": "l-1", "name": "one", "run_at": {"control_plane": false}},
    {"id": "l-3", "name": "three"}
  ],
  "service_instances": [
    {"id": "si-1", "device_ids": ["dev-a", "dev-b"]},
    {"id": "si-2", "device_ids": ["dev-b"]},
    {"id": "si-3", "device_ids": ["dev-a"], "metadata": {"k": "v"}}
  ],
  "files": [
    {"info": {"id": "f-1", "filename": "x.lua", "size": 5}, "content": "aGVsbG8="},
    {"info": {"id": "f-2", "filename": "y.lua", "size": 0}}
  ],
  "device_configs": [{"id": "cfg-1", "agent_id": "agent-a"}]
})json";


// A file holding `text`, removed when the object goes away.
struct TemporaryFile {
  explicit TemporaryFile(const std::string& text) {
    // The array must be writable: mkstemp replaces the trailing XXXXXX with a unique suffix in
    // place and creates the file.
    char name[] = "/tmp/orvane-store-dev-XXXXXX";
    ::close(::mkstemp(name));
    path = name;
    // The temporary ofstream reopens the file by name and is destroyed at the end of this
    // statement, which flushes `text` before the constructor returns and before any child process
    // reads the path.
    std::ofstream(path) << text;
  }
  // The file is removed however the test ended, so no dataset is left behind in /tmp.
  ~TemporaryFile() { std::remove(path.c_str()); }
  std::string path;
};

// Each call builds its own ClientContext, since a context serves one call. The ten-second default
// keeps a stuck Store from hanging the suite; the delay test passes 50 ms to make the call end
// with DEADLINE_EXCEEDED.
grpc::Status find_device(Stub& stub, const std::string& id, pb::FindDeviceResponse& response,
                         std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
  grpc::ClientContext context;
  context.set_deadline(std::chrono::system_clock::now() + deadline);
  pb::FindDeviceRequest request;
  request.set_id(id);
  return stub.FindDevice(&context, request, &response);
}

// No deadline is set here, so the call may wait as long as gRPC lets it.
grpc::Status find_device_config(Stub& stub, const std::string& id, pb::FindDeviceConfigResponse& response) {
  grpc::ClientContext context;
  pb::FindDeviceConfigRequest request;
  request.set_id(id);
  return stub.FindDeviceConfig(&context, request, &response);
}

// Runs the binary to its end: the exit status and what it wrote to
// standard output.
std::pair<std::optional<int>, std::string> run_to_end(const std::vector<std::string>& args) {
  // The Process constructor throws when the binary cannot start. wait returns no status if the
  // child is still running after its default timeout, which then fails a comparison with 0.
  // Standard output is read only after the wait.
  testing_support::Process store(BINARY, args);
  const std::optional<int> status = store.wait();
  return {status, store.stdout_text()};
}

// A running dev Store with a stub on it.
class RunningStore {
 public:
  // The port is chosen before the child starts and passed with --listen, so the test knows the
  // address without parsing output. The constructor throws, with the child's standard error, if
  // the listening line does not appear before wait_for_stderr's default timeout or the child exits
  // first.
  explicit RunningStore(std::vector<std::string> args) : port_(testing_support::free_port()) {
    // --listen is appended after the caller's arguments.
    args.insert(args.end(), {"--listen", "127.0.0.1:" + std::to_string(port_)});
    process_ = std::make_unique<testing_support::Process>(BINARY, args);
    if (!process_->wait_for_stderr("orvane-store-dev listening on")) {
      throw std::runtime_error("orvane-store-dev did not start: " + process_->stderr_text());
    }
    // The channel is opened only after the listening line has appeared, so a test's first RPC
    // reaches a running server.
    stub_ = pb::Store::NewStub(
        grpc::CreateChannel("127.0.0.1:" + std::to_string(port_), grpc::InsecureChannelCredentials()));
  }
  Stub& stub() { return *stub_; }

 private:
  int port_;
  // Members are destroyed in reverse order, so stub_ goes first and then the Process destructor
  // kills and reaps the Store.
  std::unique_ptr<testing_support::Process> process_;
  std::unique_ptr<Stub> stub_;
};

// Each test gets a fresh Store loaded from DATASET, so uploads and created configs in one test
// never show in another.
class StoreDevTest : public testing::Test {
 protected:
  // dataset_ is declared before store_, so the file is written before this initializer starts the
  // binary with its path; swapping the two members would start the Store on a file that does not
  // exist yet.
  StoreDevTest() : store_({"--dataset", dataset_.path}) {}

  // A failed call records a non-fatal failure and returns an empty response, so the caller's
  // comparison of ids fails too.
  pb::FindFileInfosResponse find_file_infos(const pb::FileInfoFilter& filter) {
    grpc::ClientContext context;
    pb::FindFileInfosRequest request;
    *request.mutable_filter() = filter;
    pb::FindFileInfosResponse response;
    EXPECT_TRUE(store_.stub().FindFileInfos(&context, request, &response).ok());
    return response;
  }

  // Uploads `chunks` as one file named `filename`: the record answered.
  pb::FileInfo upload(const std::string& filename, const std::vector<std::string>& chunks) {
    grpc::ClientContext context;
    pb::StreamUploadedFileResponse response;
    auto writer = store_.stub().StreamUploadedFile(&context, &response);
    // The total size is summed over all chunks before streaming, because it travels in the first
    // message: for {"hello", " world"} it is 5 + 6 = 11.
    std::size_t size = 0;
    for (const std::string& chunk : chunks) size += chunk.size();
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      pb::StreamUploadedFileRequest request;
      // Only the first message carries file_info with name and size; later messages carry bytes
      // only. An empty `chunks` writes no message at all.
      if (i == 0) {
        request.mutable_file_info()->set_filename(filename);
        request.mutable_file_info()->set_size(static_cast<uint32_t>(size));
      }
      request.set_chunk(chunks[i]);
      EXPECT_TRUE(writer->Write(request));
    }
    // WritesDone ends the client's side of the stream. Finish then waits for the server's status,
    // and `response` holds the record only after that.
    EXPECT_TRUE(writer->WritesDone());
    EXPECT_TRUE(writer->Finish().ok());
    return response.file_info();
  }

  // The status is returned instead of asserted, so tests can ASSERT on it and stop at the first
  // failure.
  grpc::Status create_or_find(const pb::DeviceConfig& config, pb::CreateOrFindDeviceConfigResponse& response) {
    grpc::ClientContext context;
    pb::CreateOrFindDeviceConfigRequest request;
    *request.mutable_device_config() = config;
    return store_.stub().CreateOrFindDeviceConfig(&context, request, &response);
  }

  TemporaryFile dataset_{DATASET};
  RunningStore store_;
};

// Ids are collected in the order the answer holds them, so comparisons check order as well as
// membership. Any repeated field of messages with an id() accessor works.
std::vector<std::string> ids_of(const auto& records) {
  std::vector<std::string> ids;
  for (const auto& record : records) ids.push_back(record.id());
  return ids;
}

// A look-up by id: the status, and the id of the record answered.
using FindById = std::function<grpc::Status(Stub&, const std::string& id, std::string& found_id)>;

// Turns a stub method and the response's record accessor into one FindById, so a single table
// covers every kind whose request has set_id and whose record has id().
template <class Request, class Response, class Record>
FindById by_id(grpc::Status (Stub::*method)(grpc::ClientContext*, const Request&, Response*),
               const Record& (Response::*record)() const) {
  // The lambda captures the two member pointers by copy, so it stays usable after by_id returns.
  return [=](Stub& stub, const std::string& id, std::string& found_id) {
    grpc::ClientContext context;
    Request request;
    request.set_id(id);
    Response response;
    grpc::Status status = (stub.*method)(&context, request, &response);
    // found_id is read even when the call failed. The accessor then yields the default record,
    // whose id is empty.
    found_id = (response.*record)().id();
    return status;
  };
}

// Each kind is looked up with an id from DATASET and with "abc", which no kind holds. The error
// text must name the kind in words, e.g. "fan profile abc not found".
TEST_F(StoreDevTest, LooksUpEachKindByIdAndNamesWhatIsMissing) {
  const struct {
    std::string kind;
    FindById find;
    std::string present;
  } cases[] = {
      {"device", by_id(&Stub::FindDevice, &pb::FindDeviceResponse::device), "dev-b"},
      {"chassis", by_id(&Stub::FindChassis, &pb::FindChassisResponse::chassis), "ch-1"},
      {"hat", by_id(&Stub::FindHat, &pb::FindHatResponse::hat), "hat-1"},
      {"fan profile", by_id(&Stub::FindFanProfile, &pb::FindFanProfileResponse::fan_profile), "fan-1"},
      {"subscription", by_id(&Stub::FindSubscription, &pb::FindSubscriptionResponse::subscription), "sub-1"},
      {"lambda trigger type",
       by_id(&Stub::FindLambdaTriggerType, &pb::FindLambdaTriggerTypeResponse::lambda_trigger_type), "tt-1"},
      {"device config", by_id(&Stub::FindDeviceConfig, &pb::FindDeviceConfigResponse::device_config),
       "cfg-1"},
  };
  for (const auto& lookup : cases) {
    SCOPED_TRACE(lookup.kind);
    std::string found_id;
    // ASSERT ends the whole test at the first kind whose present id fails, and SCOPED_TRACE names
    // that kind.
    ASSERT_TRUE(lookup.find(store_.stub(), lookup.present, found_id).ok());
    EXPECT_EQ(found_id, lookup.present);

    const grpc::Status missing = lookup.find(store_.stub(), "abc", found_id);
    EXPECT_EQ(missing.error_code(), grpc::StatusCode::NOT_FOUND);
    EXPECT_EQ(missing.error_message(), lookup.kind + " abc not found");
  }
}

// hat-1 points at dev-a, yet dev-a's hat_id must stay unset: records come back as the dataset
// holds them, not joined with one another.
TEST_F(StoreDevTest, AnswersRecordsAsTheDatasetHoldsThem) {
  pb::FindDeviceResponse device;
  ASSERT_TRUE(find_device(store_.stub(), "dev-a", device).ok());
  EXPECT_EQ(device.device().chassis_id(), "ch-1");
  EXPECT_EQ(device.device().config_id(), "cfg-1");
  EXPECT_FALSE(device.device().has_hat_id());

  grpc::ClientContext fan_context;
  pb::FindFanProfileRequest fan_request;
  fan_request.set_id("fan-1");
  pb::FindFanProfileResponse fan;
  ASSERT_TRUE(store_.stub().FindFanProfile(&fan_context, fan_request, &fan).ok());
  EXPECT_EQ(fan.fan_profile().type(), 7);  // outside the enumeration, kept
}

TEST_F(StoreDevTest, FindsEveryLambdaInDatasetOrder) {
  grpc::ClientContext context;
  pb::FindLambdasResponse response;
  ASSERT_TRUE(store_.stub().FindLambdas(&context, pb::FindLambdasRequest(), &response).ok());
  EXPECT_EQ(ids_of(response.lambdas()), (std::vector<std::string>{"l-2", "l-1", "l-3"}));
  // l-1 sets control_plane to false in the dataset. has_control_plane must still be true, showing
  // that an explicit false is kept as a set field rather than dropped.
  EXPECT_TRUE(response.lambdas(1).run_at().has_control_plane());
  // l-3 has no run_at in the dataset, and none is invented.
  EXPECT_FALSE(response.lambdas(2).has_run_at());
}

// From DATASET, dev-a is in si-1 and si-3 and dev-b is in si-1 and si-2, both in dataset order. A
// device no instance names gets an empty list rather than an error.
TEST_F(StoreDevTest, FindsTheServiceInstancesOfADevice) {
  const struct {
    std::string device_id;
    std::vector<std::string> expected;
  } cases[] = {
      {"dev-a", {"si-1", "si-3"}},
      {"dev-b", {"si-1", "si-2"}},
      {"nobody", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.device_id);
    grpc::ClientContext context;
    pb::FindServiceInstancesRequest request;
    request.mutable_filter()->set_device_id(c.device_id);
    pb::FindServiceInstancesResponse response;
    ASSERT_TRUE(store_.stub().FindServiceInstances(&context, request, &response).ok());
    EXPECT_EQ(ids_of(response.service_instances()), c.expected);
  }
}

// `ids` is taken by value so that each id can be moved into the filter.
pb::FileInfoFilter by_ids(std::vector<std::string> ids) {
  pb::FileInfoFilter filter;
  for (auto& id : ids) filter.add_ids(std::move(id));
  return filter;
}

// The filter carries the MD5 of the given text and, separately, a size, so a case can match on
// digest but not size, or on size but not digest.
pb::FileInfoFilter by_content(const std::string& filename, const std::string& content, uint32_t size) {
  pb::FileInfoFilter filter;
  filter.set_filename(filename);
  filter.set_md5(digest::md5(content));
  filter.set_size(size);
  return filter;
}

// The first case asks for f-2, missing, f-1, f-2 and expects f-2, f-1: request order is kept,
// unknown ids are skipped and repeats are dropped. f-2 has no content, so it matches the digest of
// the empty text with size 0. The last three cases each change one of name, digest or size, and
// any single mismatch excludes f-1.
TEST_F(StoreDevTest, FindsFileInfosByIdsOrByNameDigestAndSize) {
  const struct {
    std::string name;
    pb::FileInfoFilter filter;
    std::vector<std::string> expected;
  } cases[] = {
      {"ids in the order asked, each once", by_ids({"f-2", "missing", "f-1", "f-2"}), {"f-2", "f-1"}},
      {"no ids known", by_ids({"missing"}), {}},
      {"name, digest and size", by_content("x.lua", "hello", 5), {"f-1"}},
      {"a file without content", by_content("y.lua", "", 0), {"f-2"}},
      {"another size", by_content("x.lua", "hello", 6), {}},
      {"another digest", by_content("x.lua", "hellO", 5), {}},
      {"another name", by_content("z.lua", "hello", 5), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ids_of(find_file_infos(c.filter).file_infos()), c.expected);
  }
}

TEST_F(StoreDevTest, StoresAnUploadUnderANewIdAndFindsItByNameDigestAndSize) {
  // Two chunks are sent; the stored size must be their sum, 11.
  const pb::FileInfo stored = upload("up.lambda.lua", {"hello", " world"});
  EXPECT_EQ(stored.filename(), "up.lambda.lua");
  EXPECT_EQ(stored.size(), 11u);
  EXPECT_TRUE(stored.has_created_at());
  // A new id is 20 characters, lowercase letters and digits only.
  EXPECT_EQ(stored.id().size(), 20u);
  EXPECT_EQ(stored.id().find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789"), std::string::npos);

  // The record is found by the digest of the joined text "hello world", which shows the chunks
  // were stored end to end.
  EXPECT_EQ(ids_of(find_file_infos(by_content("up.lambda.lua", "hello world", 11)).file_infos()),
            std::vector<std::string>{stored.id()});
  const auto listed = find_file_infos(by_ids({stored.id()}));
  ASSERT_EQ(listed.file_infos_size(), 1);
  // The record listed by id equals the one the upload answered in every field, created_at
  // included.
  EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(listed.file_infos(0), stored));
}

// The same name and bytes, even split into different chunks, must answer the first record
// unchanged. A different name or a different content must get a new id.
TEST_F(StoreDevTest, AnswersAnUploadOfAStoredFileWithItsRecord) {
  const pb::FileInfo first = upload("up.lambda.lua", {"hello world"});
  EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(upload("up.lambda.lua", {"hello", " world"}), first));
  EXPECT_NE(upload("other.lambda.lua", {"hello world"}).id(), first.id());
  EXPECT_NE(upload("up.lambda.lua", {"hello world!"}).id(), first.id());
}

// The stream is closed without a single message, so no file_info ever arrives, and the Store must
// answer INVALID_ARGUMENT.
TEST_F(StoreDevTest, RefusesAnUploadWithoutFileInfo) {
  grpc::ClientContext context;
  pb::StreamUploadedFileResponse response;
  auto writer = store_.stub().StreamUploadedFile(&context, &response);
  ASSERT_TRUE(writer->WritesDone());
  EXPECT_EQ(writer->Finish().error_code(), grpc::StatusCode::INVALID_ARGUMENT);
}

// Builds a config with a single service instance whose metadata map holds `entries`, inserted in
// the order given.
pb::DeviceConfig config_with_metadata(const std::vector<std::pair<std::string, std::string>>& entries) {
  pb::DeviceConfig config;
  config.set_agent_id("agent-b");
  auto* instance = config.add_service_instances();
  instance->set_service_id("svc");
  for (const auto& [key, value] : entries) (*instance->mutable_metadata())[key] = value;
  return config;
}

TEST_F(StoreDevTest, CreatesAConfigOnceAndFindsItWhenSubmittedAgain) {
  std::vector<std::pair<std::string, std::string>> entries;
  // Forty keys make a reversal change the insertion order of many map entries, not just a few.
  for (int i = 0; i < 40; ++i) entries.emplace_back("key" + std::to_string(i), "value" + std::to_string(i));
  pb::CreateOrFindDeviceConfigResponse created;
  ASSERT_TRUE(create_or_find(config_with_metadata(entries), created).ok());
  EXPECT_EQ(created.device_config().id().size(), 20u);
  // The hash is 16 bytes, the size of a raw MD5 digest.
  EXPECT_EQ(created.hash_md5().size(), 16u);

  // After the reversal the vector ends with key0. Submitting it with an id set must still find the
  // first config, so neither metadata order nor the id affects the hash.
  std::reverse(entries.begin(), entries.end());
  pb::DeviceConfig same = config_with_metadata(entries);
  same.set_id("ignored-when-hashing");
  pb::CreateOrFindDeviceConfigResponse found;
  ASSERT_TRUE(create_or_find(same, found).ok());
  EXPECT_EQ(found.device_config().id(), created.device_config().id());
  EXPECT_EQ(found.hash_md5(), created.hash_md5());

  // This drops key0, leaving 39 entries, which must hash differently and create a separate config.
  entries.pop_back();
  pb::CreateOrFindDeviceConfigResponse other;
  ASSERT_TRUE(create_or_find(config_with_metadata(entries), other).ok());
  EXPECT_NE(other.device_config().id(), created.device_config().id());
  EXPECT_NE(other.hash_md5(), created.hash_md5());

  pb::FindDeviceConfigResponse stored;
  ASSERT_TRUE(find_device_config(store_.stub(), created.device_config().id(), stored).ok());
  EXPECT_EQ(stored.hash_md5(), created.hash_md5());
  EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(stored.device_config(), created.device_config()));
}

// A config holding only agent_id "agent-a" matches cfg-1 from DATASET, so dataset configs are
// hashed the same way as configs created at run time, and FindDeviceConfig answers that same hash.
TEST_F(StoreDevTest, FindsADatasetConfigWithTheHashItAnswersForIt) {
  pb::DeviceConfig config;
  config.set_agent_id("agent-a");
  pb::CreateOrFindDeviceConfigResponse found;
  ASSERT_TRUE(create_or_find(config, found).ok());
  EXPECT_EQ(found.device_config().id(), "cfg-1");

  pb::FindDeviceConfigResponse stored;
  ASSERT_TRUE(find_device_config(store_.stub(), "cfg-1", stored).ok());
  EXPECT_EQ(stored.hash_md5(), found.hash_md5());
}

// --list-devices prints one device id per line, in dataset order, and exits 0.
TEST(StoreDevListDevices, PrintsTheDatasetsDeviceIds) {
  const TemporaryFile dataset(DATASET);
  const auto [status, output] = run_to_end({"--list-devices", "--dataset", dataset.path});
  EXPECT_EQ(status, 0);
  EXPECT_EQ(output, "dev-a\ndev-b\n");
}

// Without --dataset the binary loads its bundled sample. Every id it lists must then be found by a
// Store started the same way, and a fixed subscription id must be present in that sample.
TEST(StoreDevListDevices, ServesTheBundledSampleFleetByDefault) {
  const auto [status, output] = run_to_end({"--list-devices"});
  ASSERT_EQ(status, 0);
  std::istringstream listed(output);
  std::vector<std::string> ids;
  for (std::string id; std::getline(listed, id);) ids.push_back(id);
  EXPECT_GE(ids.size(), 10u);

  // An empty argument list gives only --listen, so this Store serves the bundled sample as well.
  RunningStore store({});
  for (const std::string& id : ids) {
    pb::FindDeviceResponse response;
    EXPECT_TRUE(find_device(store.stub(), id, response).ok()) << id;
  }
  grpc::ClientContext context;
  pb::FindSubscriptionRequest request;
  request.set_id("c1l3s8en8s3p9tqkiotg");
  pb::FindSubscriptionResponse subscription;
  EXPECT_TRUE(store.stub().FindSubscription(&context, request, &subscription).ok());
}

// Each bad dataset must make the binary exit 1 with nothing on standard output and the load error
// on standard error. A misspelt field is refused rather than ignored, and a repeated device id is
// refused too.
TEST(StoreDevDataset, RefusesADatasetItCannotTake) {
  const struct {
    std::string name;
    std::string json;
  } cases[] = {
      {"unknown field", R"({"devices": [{"id": "d", "nmae": "typo"}]})"},
      {"two devices with one id", R"({"devices": [{"id": "d"}, {"id": "d"}]})"},
      {"not JSON", "devices:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TemporaryFile dataset(c.json);
    testing_support::Process store(BINARY, {"--list-devices", "--dataset", dataset.path});
    EXPECT_EQ(store.wait(), 1);
    EXPECT_EQ(store.stdout_text(), "");
    EXPECT_TRUE(store.stderr_text().starts_with("Error: cannot load the dataset: ")) << store.stderr_text();
  }
}

// Every FindDevice answer is held for 300 ms. The 50 ms deadline gives up first, and the dev-b
// case that follows checks the Store still answers after a caller has abandoned a call.
TEST(StoreDevDelay, HoldsFindDeviceAnswersAndLetsCallersGiveUp) {
  const TemporaryFile dataset(DATASET);
  RunningStore store({"--dataset", dataset.path, "--delay-find-device", "300"});

  const struct {
    std::string id;
    std::chrono::milliseconds deadline;
    grpc::StatusCode expected;
  } cases[] = {
      {"dev-a", std::chrono::seconds(10), grpc::StatusCode::OK},
      {"abc", std::chrono::seconds(10), grpc::StatusCode::NOT_FOUND},
      {"dev-a", std::chrono::milliseconds(50), grpc::StatusCode::DEADLINE_EXCEEDED},
      {"dev-b", std::chrono::seconds(10), grpc::StatusCode::OK},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    pb::FindDeviceResponse response;
    EXPECT_EQ(find_device(store.stub(), c.id, response, c.deadline).error_code(), c.expected);
  }
}

// Three Redis setups check that credentials in the --simulate-agents URL reach Redis. In the
// user-and-password case the '@' inside the password is written as %40, so it is not read as the
// end of the userinfo.
TEST(StoreDevSimulatedAgents, TakeAnnouncedConfigsAsTheDevicesCurrentOnes) {
  testing_support::RedisServerOptions password;
  password.password = "s3cret";
  testing_support::RedisServerOptions user;
  user.user = "agents";
  user.user_password = "p@ss";
  const struct {
    std::string name;
    testing_support::RedisServerOptions options;
    std::string userinfo;
  } cases[] = {
      {"no credentials", {}, ""},
      {"password", password, ":s3cret@"},
      {"user and password", user, "agents:p%40ss@"},
  };
  // The notification tells dev-b's agent that its config is now cfg-new; it is sent serialized on
  // the device's outbox channel.
  orvane::agent::v2::TunnelServerToAgent notification;
  notification.set_message_id(1);
  notification.mutable_config_changed_event()->set_device_config_id("cfg-new");
  const TemporaryFile dataset(DATASET);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts its own Redis and its own Store, and both are torn down at the end of the
    // iteration.
    testing_support::RedisServer redis(c.options);
    RunningStore store({"--dataset", dataset.path, "--simulate-agents",
                        "redis://" + c.userinfo + "127.0.0.1:" + std::to_string(redis.port())});
    std::string current;
    // Published again on every round: the agents may not have subscribed yet.
    for (int round = 0; round < 100 && current != "cfg-new"; ++round) {
      testing_support::publish(redis, "d:tunnelOutbox:dev-b", notification.SerializeAsString());
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      pb::FindDeviceResponse response;
      ASSERT_TRUE(find_device(store.stub(), "dev-b", response).ok());
      current = response.device().config_id();
    }
    EXPECT_EQ(current, "cfg-new");
  }
}

}  // namespace
