// The Store client's own outcomes, against the scripted Store.
#include "store/store_client.h"

#include <gtest/gtest.h>

#include "support/flow.h"
#include "v1/generate_file_from_contents.h"

namespace {

namespace pb = orvane::store::v1;
using testing_support::TestStore;

class StoreClientTest : public testing_support::FlowTest {
 protected:
  rpc::Result<pb::FindHatResponse> find_hat() {
    return run([](std::shared_ptr<grpc::Channel> channel) -> store::Call<pb::FindHatResponse> {
      store::StoreClient store(channel);
      pb::FindHatRequest request;
      request.set_id("hat1");
      co_return co_await store.find_hat(request);
    }(store_.channel()));
  }
};

TEST_F(StoreClientTest, StatusesFromTheStorePassThroughUnchanged) {
  store_.answer("FindHat", TestStore::status(grpc::StatusCode::NOT_FOUND, "no hat hat1"));
  auto answer = find_hat();
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.status().error_code(), grpc::StatusCode::NOT_FOUND);
  EXPECT_EQ(answer.status().error_message(), "no hat hat1");
}

TEST_F(StoreClientTest, AnAnswerWithoutAMessageIsInternal) {
  store_.answer("FindHat", TestStore::empty());
  auto answer = find_hat();
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.status().error_code(), grpc::StatusCode::INTERNAL);
  EXPECT_EQ(answer.status().error_message(), "Missing response message.");
}

TEST_F(StoreClientTest, AnEmptyMessageIsAnAnswerWithoutItsRecord) {
  store_.answer("FindHat", TestStore::bytes(""));
  auto answer = find_hat();
  ASSERT_TRUE(answer.ok());
  EXPECT_FALSE(answer->has_hat());
  EXPECT_EQ(store_.calls()[0].method, "FindHat");
  EXPECT_EQ(store_.calls()[0].requests, std::vector<std::string>{"\x0a\x04hat1"});
}

TEST_F(StoreClientTest, AnAnswerThatDoesNotDecodeIsInternalWithThePath) {
  store_.answer("FindHat", TestStore::bytes(std::string("\x0a\x03\x0a\x01\xff", 5)));
  auto answer = find_hat();
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.status().error_code(), grpc::StatusCode::INTERNAL);
  EXPECT_EQ(answer.status().error_message(),
            "failed to decode Protobuf message: Hat.id: FindHatResponse.hat: "
            "invalid string value: data is not UTF-8 encoded");
}

TEST_F(StoreClientTest, AnUnreachableStoreGivesTheTransportStatus) {
  v1::DeviceReconfigGrpcServerV1 nowhere{server_.redis_client,
                                         grpc::CreateChannel("127.0.0.1:1", grpc::InsecureChannelCredentials())};
  auto file = run(v1::generate_file_from_contents(nowhere, "a.lua", "x"));
  ASSERT_FALSE(file.ok());
  EXPECT_EQ(file.status().error_code(), grpc::StatusCode::UNAVAILABLE);
}

class GenerateFile : public testing_support::FlowTest {
 protected:
  rpc::Result<pb::FileInfo> generate(std::string contents) {
    return run(v1::generate_file_from_contents(server_, "x.lambda.lua", std::move(contents)));
  }
};

TEST_F(GenerateFile, ReusesTheFirstFileFound) {
  pb::FindFileInfosResponse found;
  found.add_file_infos()->set_id("first");
  found.add_file_infos()->set_id("second");
  store_.answer("FindFileInfos", TestStore::message(found));

  auto file = generate("abc");

  ASSERT_TRUE(file.ok());
  EXPECT_EQ(file->id(), "first");
  EXPECT_EQ(store_.methods(), std::vector<std::string>{"FindFileInfos"});
}

TEST_F(GenerateFile, UploadsTheWholeContentInOneMessageAndReturnsTheStoresRecord) {
  store_.answer("FindFileInfos", TestStore::message(pb::FindFileInfosResponse()));
  pb::StreamUploadedFileResponse uploaded;
  uploaded.mutable_file_info()->set_id("new");
  uploaded.mutable_file_info()->set_size(99);
  uploaded.mutable_file_info()->mutable_created_at()->set_seconds(1700000000);
  store_.answer("StreamUploadedFile", TestStore::message(uploaded));

  auto file = generate("abc");

  ASSERT_TRUE(file.ok());
  EXPECT_EQ(file->id(), "new");
  EXPECT_EQ(file->size(), 99u);
  EXPECT_EQ(file->created_at().seconds(), 1700000000);
  auto calls = store_.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].requests,
            std::vector<std::string>{"\x0a\x10\x10\x03\x1a\x0cx.lambda.lua\x12\x03" "abc"});
}

TEST_F(GenerateFile, AnUploadAnswerWithoutFileInfoFails) {
  store_.answer("FindFileInfos", TestStore::message(pb::FindFileInfosResponse()));
  store_.answer("StreamUploadedFile", TestStore::bytes(""));

  auto file = generate("abc");

  ASSERT_FALSE(file.ok());
  EXPECT_EQ(file.status().error_code(), grpc::StatusCode::INTERNAL);
  EXPECT_EQ(file.status().error_message(),
            "StreamUploadedFile answered without a file_info for file \"x.lambda.lua\"");
}

TEST_F(GenerateFile, AFailedLookupUploadsNothing) {
  store_.answer("FindFileInfos", TestStore::status(grpc::StatusCode::PERMISSION_DENIED, "no"));
  auto file = generate("abc");
  ASSERT_FALSE(file.ok());
  EXPECT_EQ(file.status().error_code(), grpc::StatusCode::PERMISSION_DENIED);
  EXPECT_EQ(store_.methods().size(), 1u);
}

}  // namespace
