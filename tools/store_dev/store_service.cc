/*
 * Adapts gRPC's callback API to a MemoryStore. Each unary handler fills the response message in
 * place through the store, then finishes at once through the context's default reactor. FindDevice
 * can instead hand its status to a HeldAnswer, which finishes when a timer fires. Uploads go
 * through an Upload read reactor that collects the chunks and stores the file when the stream
 * ends. The store does its own locking, so handlers may run at the same time on gRPC's threads.
 */
#include "store_service.h"

#include <grpcpp/alarm.h>

#include <optional>
#include <string>

namespace store_dev {
namespace {

// The default reactor belongs to gRPC; finishing it here sends the already filled response with
// this status.
grpc::ServerUnaryReactor* answer(grpc::CallbackServerContext* context, grpc::Status status) {
  grpc::ServerUnaryReactor* reactor = context->DefaultReactor();
  reactor->Finish(std::move(status));
  return reactor;
}

// Gives its answer when the alarm fires. Deletes itself once gRPC is done
// with the call.
class HeldAnswer final : public grpc::ServerUnaryReactor {
 public:
  // The response is already filled when this reactor is created; only the status is kept for the
  // timer to send.
  HeldAnswer(grpc::Status status, std::chrono::milliseconds hold) : status_(std::move(status)) {
    // A cancelled alarm (the caller gave up) calls back too: Finish is owed
    // either way.
    alarm_.Set(std::chrono::system_clock::now() + hold, [this](bool) { Finish(status_); });
  }
  // Cancelling the alarm makes its callback run early with false, so a call the client gave up on
  // still finishes without waiting out the hold.
  void OnCancel() override { alarm_.Cancel(); }
  // gRPC calls OnDone only after Finish has been processed, so this is the last use of the object.
  void OnDone() override { delete this; }

 private:
  const grpc::Status status_;
  grpc::Alarm alarm_;
};

// Collects the chunks of one upload; the first message's file_info names
// the file. Deletes itself once gRPC is done with the call.
class Upload final : public grpc::ServerReadReactor<store::StreamUploadedFileRequest> {
 public:
  Upload(grpc::CallbackServerContext* context, MemoryStore& store,
         store::StreamUploadedFileResponse* response)
      : context_(context), store_(store), response_(response) {
    // The constructor asks for the first message; each successful OnReadDone asks for the next
    // one.
    StartRead(&request_);
  }

  void OnReadDone(bool ok) override {
    if (ok) {
      // The first message that carries file_info names the file, even if it is not the first
      // message; later file_info values are ignored, and the chunk of every message is appended.
      if (!filename_ && request_.has_file_info()) filename_ = request_.file_info().filename();
      content_ += request_.chunk();
      StartRead(&request_);
    } else if (context_->IsCancelled()) {
      Finish(grpc::Status::CANCELLED);
    } else if (!filename_) {
      // No message carried file_info, which includes an upload with no messages at all.
      Finish(grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "the upload carried no file_info"));
    } else {
      *response_->mutable_file_info() = store_.store_file(*filename_, std::move(content_));
      Finish(grpc::Status::OK);
    }
  }
  void OnDone() override { delete this; }

 private:
  grpc::CallbackServerContext* const context_;
  MemoryStore& store_;
  store::StreamUploadedFileResponse* const response_;
  // Reused as the buffer for every read, so each message must be consumed in OnReadDone before the
  // next StartRead.
  store::StreamUploadedFileRequest request_;
  std::optional<std::string> filename_;
  std::string content_;
};

}  // namespace

grpc::ServerUnaryReactor* StoreService::FindDevice(grpc::CallbackServerContext* context,
                                                   const store::FindDeviceRequest* request,
                                                   store::FindDeviceResponse* response) {
  // The look-up runs when the call arrives, so a held answer shows the store as it was then, not
  // when the hold ends.
  grpc::Status status = store_.find_device(request->id(), *response->mutable_device());
  // With no delay configured, FindDevice answers like every other look-up.
  if (find_device_delay_.count() == 0) return answer(context, std::move(status));
  // gRPC keeps the reactor until OnDone, where it deletes itself.
  return new HeldAnswer(std::move(status), find_device_delay_);
}

grpc::ServerUnaryReactor* StoreService::FindChassis(grpc::CallbackServerContext* context,
                                                    const store::FindChassisRequest* request,
                                                    store::FindChassisResponse* response) {
  return answer(context, store_.find_chassis(request->id(), *response->mutable_chassis()));
}

grpc::ServerUnaryReactor* StoreService::FindHat(grpc::CallbackServerContext* context,
                                                const store::FindHatRequest* request,
                                                store::FindHatResponse* response) {
  return answer(context, store_.find_hat(request->id(), *response->mutable_hat()));
}

grpc::ServerUnaryReactor* StoreService::FindFanProfile(grpc::CallbackServerContext* context,
                                                       const store::FindFanProfileRequest* request,
                                                       store::FindFanProfileResponse* response) {
  return answer(context, store_.find_fan_profile(request->id(), *response->mutable_fan_profile()));
}

grpc::ServerUnaryReactor* StoreService::FindSubscription(grpc::CallbackServerContext* context,
                                                         const store::FindSubscriptionRequest* request,
                                                         store::FindSubscriptionResponse* response) {
  return answer(context, store_.find_subscription(request->id(), *response->mutable_subscription()));
}

grpc::ServerUnaryReactor* StoreService::FindLambdaTriggerType(
    grpc::CallbackServerContext* context, const store::FindLambdaTriggerTypeRequest* request,
    store::FindLambdaTriggerTypeResponse* response) {
  return answer(context, store_.find_lambda_trigger_type(request->id(),
                                                         *response->mutable_lambda_trigger_type()));
}

grpc::ServerUnaryReactor* StoreService::FindLambdas(grpc::CallbackServerContext* context,
                                                    const store::FindLambdasRequest*,
                                                    store::FindLambdasResponse* response) {
  // The request carries nothing that is used: every lambda is returned.
  store_.find_lambdas(*response->mutable_lambdas());
  return answer(context, grpc::Status::OK);
}

grpc::ServerUnaryReactor* StoreService::FindServiceInstances(
    grpc::CallbackServerContext* context, const store::FindServiceInstancesRequest* request,
    store::FindServiceInstancesResponse* response) {
  store_.find_service_instances(request->filter(), *response->mutable_service_instances());
  return answer(context, grpc::Status::OK);
}

grpc::ServerUnaryReactor* StoreService::FindFileInfos(grpc::CallbackServerContext* context,
                                                      const store::FindFileInfosRequest* request,
                                                      store::FindFileInfosResponse* response) {
  store_.find_file_infos(request->filter(), *response->mutable_file_infos());
  return answer(context, grpc::Status::OK);
}

grpc::ServerReadReactor<store::StreamUploadedFileRequest>* StoreService::StreamUploadedFile(
    grpc::CallbackServerContext* context, store::StreamUploadedFileResponse* response) {
  // Each upload gets its own reactor, which deletes itself in OnDone.
  return new Upload(context, store_, response);
}

grpc::ServerUnaryReactor* StoreService::FindDeviceConfig(grpc::CallbackServerContext* context,
                                                         const store::FindDeviceConfigRequest* request,
                                                         store::FindDeviceConfigResponse* response) {
  return answer(context, store_.find_device_config(request->id(), *response));
}

grpc::ServerUnaryReactor* StoreService::CreateOrFindDeviceConfig(
    grpc::CallbackServerContext* context, const store::CreateOrFindDeviceConfigRequest* request,
    store::CreateOrFindDeviceConfigResponse* response) {
  // Always OK: the store either creates the configuration or finds an existing one, and neither
  // can fail.
  store_.create_or_find_device_config(request->device_config(), *response);
  return answer(context, grpc::Status::OK);
}

}  // namespace store_dev
