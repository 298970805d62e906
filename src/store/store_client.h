// StoreClient: the twelve calls of orvane.store.v1.Store, as awaitables of a
// flow. A flow makes one on the shared Store channel and drops it when done;
// it holds nothing but a stub on that channel.
//
// Each call sends its request with empty metadata, no deadline and no
// compression, and yields the decoded answer or a status: the Store's status
// unchanged, the transport's, INTERNAL "Missing response message." for an
// answer without a message, or INTERNAL with the decoding error text for an
// answer that does not decode. Nothing is retried.
#pragma once

#include <grpcpp/channel.h>
#include <grpcpp/generic/generic_stub.h>

#include <memory>
#include <string>
#include <vector>

#include "orvane/store/v1/store.pb.h"
#include "rpc/result.h"
#include "rpc/task.h"

namespace store {

namespace pb = orvane::store::v1;

template <class T>
using Call = rpc::Task<rpc::Result<T>>;

class StoreClient {
 public:
  explicit StoreClient(std::shared_ptr<grpc::Channel> channel);

  Call<pb::FindDeviceResponse> find_device(const pb::FindDeviceRequest& request);
  Call<pb::FindChassisResponse> find_chassis(const pb::FindChassisRequest& request);
  Call<pb::FindLambdasResponse> find_lambdas(const pb::FindLambdasRequest& request);
  Call<pb::FindFileInfosResponse> find_file_infos(const pb::FindFileInfosRequest& request);
  Call<pb::FindFanProfileResponse> find_fan_profile(const pb::FindFanProfileRequest& request);
  Call<pb::FindSubscriptionResponse> find_subscription(const pb::FindSubscriptionRequest& request);
  Call<pb::FindDeviceConfigResponse> find_device_config(const pb::FindDeviceConfigRequest& request);
  Call<pb::StreamUploadedFileResponse> stream_uploaded_file(
      const std::vector<pb::StreamUploadedFileRequest>& requests);
  Call<pb::FindServiceInstancesResponse> find_service_instances(
      const pb::FindServiceInstancesRequest& request);
  Call<pb::FindLambdaTriggerTypeResponse> find_lambda_trigger_type(
      const pb::FindLambdaTriggerTypeRequest& request);
  Call<pb::CreateOrFindDeviceConfigResponse> create_or_find_device_config(
      const pb::CreateOrFindDeviceConfigRequest& request);
  Call<pb::FindHatResponse> find_hat(const pb::FindHatRequest& request);

 private:
  template <class Response>
  Call<Response> unary(const std::string& method, grpc::ByteBuffer request);
  template <class Response>
  Call<Response> client_stream(const std::string& method, std::vector<grpc::ByteBuffer> requests);

  grpc::GenericStub stub_;
};

}  // namespace store
