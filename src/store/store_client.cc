/*
 * Implements StoreClient's calls over a generic stub. Each public method encodes its request or
 * requests into byte buffers at once, then passes them, with the full method path, to one of two
 * lazy coroutine templates: unary or client_stream. Those await the rpc layer's call and turn the
 * raw answer into the response type through decoded. Nothing reaches the Store until the returned
 * Call is awaited, because Task starts suspended.
 */
#include "store/store_client.h"

#include "codec/codec.h"
#include "rpc/byte_buffer.h"
#include "rpc/client.h"

namespace store {
namespace {

// These are full method paths as the generic stub sends them. The call coroutines hold them by
// reference, which works because these strings have static storage and outlive any Call.
const std::string kFindDevice = "/orvane.store.v1.Store/FindDevice";
const std::string kFindChassis = "/orvane.store.v1.Store/FindChassis";
const std::string kFindLambdas = "/orvane.store.v1.Store/FindLambdas";
const std::string kFindFileInfos = "/orvane.store.v1.Store/FindFileInfos";
const std::string kFindFanProfile = "/orvane.store.v1.Store/FindFanProfile";
const std::string kFindSubscription = "/orvane.store.v1.Store/FindSubscription";
const std::string kFindDeviceConfig = "/orvane.store.v1.Store/FindDeviceConfig";
const std::string kStreamUploadedFile = "/orvane.store.v1.Store/StreamUploadedFile";
const std::string kFindServiceInstances = "/orvane.store.v1.Store/FindServiceInstances";
const std::string kFindLambdaTriggerType = "/orvane.store.v1.Store/FindLambdaTriggerType";
const std::string kCreateOrFindDeviceConfig = "/orvane.store.v1.Store/CreateOrFindDeviceConfig";
const std::string kFindHat = "/orvane.store.v1.Store/FindHat";

// A failed answer passes its status through untouched. Otherwise the bytes are decoded into a
// fresh Response, and a decoding failure returns codec::decode's status rather than a partly
// filled message.
template <class Response>
rpc::Result<Response> decoded(const rpc::Result<grpc::ByteBuffer>& answer) {
  if (!answer.ok()) return answer.status();
  Response response;
  if (auto status = codec::decode(rpc::Bytes(*answer).view(), response); !status.ok()) {
    return status;
  }
  return response;
}

}  // namespace

StoreClient::StoreClient(std::shared_ptr<grpc::Channel> channel) : stub_(std::move(channel)) {}

// Requests are encoded before the call's coroutine starts, so the coroutine
// holds no reference to the caller's message.
static grpc::ByteBuffer encoded(const google::protobuf::Message& request) {
  return rpc::to_byte_buffer(codec::encode(request));
}

// This is a member coroutine, so its frame keeps `this` and `method` by reference. The StoreClient
// and the method string must therefore outlive the awaiting of the returned Call. The request
// buffer itself is moved into the frame.
template <class Response>
Call<Response> StoreClient::unary(const std::string& method, grpc::ByteBuffer request) {
  auto answer = co_await rpc::unary_call(stub_, method, std::move(request));
  co_return decoded<Response>(answer);
}

// It has the same shape as unary, but the whole vector of encoded messages goes to the streaming
// call in one piece. Every message is therefore built before the stream opens.
template <class Response>
Call<Response> StoreClient::client_stream(const std::string& method,
                                          std::vector<grpc::ByteBuffer> requests) {
  auto answer = co_await rpc::client_stream_call(stub_, method, std::move(requests));
  co_return decoded<Response>(answer);
}

// Like every single-request method below, this encodes now and returns the suspended unary call.
// The caller's request may be destroyed before the Call is awaited.
Call<pb::FindDeviceResponse> StoreClient::find_device(const pb::FindDeviceRequest& request) {
  return unary<pb::FindDeviceResponse>(kFindDevice, encoded(request));
}

Call<pb::FindChassisResponse> StoreClient::find_chassis(const pb::FindChassisRequest& request) {
  return unary<pb::FindChassisResponse>(kFindChassis, encoded(request));
}

Call<pb::FindLambdasResponse> StoreClient::find_lambdas(const pb::FindLambdasRequest& request) {
  return unary<pb::FindLambdasResponse>(kFindLambdas, encoded(request));
}

Call<pb::FindFileInfosResponse> StoreClient::find_file_infos(
    const pb::FindFileInfosRequest& request) {
  return unary<pb::FindFileInfosResponse>(kFindFileInfos, encoded(request));
}

Call<pb::FindFanProfileResponse> StoreClient::find_fan_profile(
    const pb::FindFanProfileRequest& request) {
  return unary<pb::FindFanProfileResponse>(kFindFanProfile, encoded(request));
}

Call<pb::FindSubscriptionResponse> StoreClient::find_subscription(
    const pb::FindSubscriptionRequest& request) {
  return unary<pb::FindSubscriptionResponse>(kFindSubscription, encoded(request));
}

Call<pb::FindDeviceConfigResponse> StoreClient::find_device_config(
    const pb::FindDeviceConfigRequest& request) {
  return unary<pb::FindDeviceConfigResponse>(kFindDeviceConfig, encoded(request));
}

// Each message is encoded here, before the coroutine exists, so the caller's vector may go away as
// soon as this returns. An empty vector is passed on as it is.
Call<pb::StreamUploadedFileResponse> StoreClient::stream_uploaded_file(
    const std::vector<pb::StreamUploadedFileRequest>& requests) {
  std::vector<grpc::ByteBuffer> messages;
  messages.reserve(requests.size());
  for (const auto& request : requests) messages.push_back(encoded(request));
  return client_stream<pb::StreamUploadedFileResponse>(kStreamUploadedFile, std::move(messages));
}

Call<pb::FindServiceInstancesResponse> StoreClient::find_service_instances(
    const pb::FindServiceInstancesRequest& request) {
  return unary<pb::FindServiceInstancesResponse>(kFindServiceInstances, encoded(request));
}

Call<pb::FindLambdaTriggerTypeResponse> StoreClient::find_lambda_trigger_type(
    const pb::FindLambdaTriggerTypeRequest& request) {
  return unary<pb::FindLambdaTriggerTypeResponse>(kFindLambdaTriggerType, encoded(request));
}

Call<pb::CreateOrFindDeviceConfigResponse> StoreClient::create_or_find_device_config(
    const pb::CreateOrFindDeviceConfigRequest& request) {
  return unary<pb::CreateOrFindDeviceConfigResponse>(kCreateOrFindDeviceConfig, encoded(request));
}

Call<pb::FindHatResponse> StoreClient::find_hat(const pb::FindHatRequest& request) {
  return unary<pb::FindHatResponse>(kFindHat, encoded(request));
}

}  // namespace store
