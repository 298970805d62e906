// orvane.store.v1.Store served from a MemoryStore through gRPC's callback
// API: every call is answered on the gRPC thread it arrives on, and no thread
// waits for a held or streaming call. The service borrows the store, which
// must outlive the server.
#pragma once

#include <chrono>

#include "memory_store.h"
#include "orvane/store/v1/store.grpc.pb.h"

namespace store_dev {

// Each override hands gRPC a reactor to drive the call; the request and response objects belong to
// gRPC and stay valid only until that reactor reports the call done.
class StoreService final : public store::Store::CallbackService {
 public:
  // A non-zero `find_device_delay` holds every FindDevice answer that long,
  // on a timer, so that load tests can keep many calls in flight.
  StoreService(MemoryStore& store, std::chrono::milliseconds find_device_delay)
      : store_(store), find_device_delay_(find_device_delay) {}

  // When find_device_delay_ is non-zero, this returns its reactor before the answer exists and a
  // timer fills response and finishes the call later, so no gRPC thread sleeps while the call is
  // held.
  grpc::ServerUnaryReactor* FindDevice(grpc::CallbackServerContext* context,
                                       const store::FindDeviceRequest* request,
                                       store::FindDeviceResponse* response) override;
  // This and the other Find calls below take one request and give one response, both finished
  // through the returned reactor.
  grpc::ServerUnaryReactor* FindChassis(grpc::CallbackServerContext* context,
                                        const store::FindChassisRequest* request,
                                        store::FindChassisResponse* response) override;
  grpc::ServerUnaryReactor* FindHat(grpc::CallbackServerContext* context,
                                    const store::FindHatRequest* request,
                                    store::FindHatResponse* response) override;
  grpc::ServerUnaryReactor* FindFanProfile(grpc::CallbackServerContext* context,
                                           const store::FindFanProfileRequest* request,
                                           store::FindFanProfileResponse* response) override;
  grpc::ServerUnaryReactor* FindSubscription(grpc::CallbackServerContext* context,
                                             const store::FindSubscriptionRequest* request,
                                             store::FindSubscriptionResponse* response) override;
  grpc::ServerUnaryReactor* FindLambdaTriggerType(grpc::CallbackServerContext* context,
                                                  const store::FindLambdaTriggerTypeRequest* request,
                                                  store::FindLambdaTriggerTypeResponse* response) override;
  grpc::ServerUnaryReactor* FindLambdas(grpc::CallbackServerContext* context,
                                        const store::FindLambdasRequest* request,
                                        store::FindLambdasResponse* response) override;
  grpc::ServerUnaryReactor* FindServiceInstances(grpc::CallbackServerContext* context,
                                                 const store::FindServiceInstancesRequest* request,
                                                 store::FindServiceInstancesResponse* response) override;
  grpc::ServerUnaryReactor* FindFileInfos(grpc::CallbackServerContext* context,
                                          const store::FindFileInfosRequest* request,
                                          store::FindFileInfosResponse* response) override;
  // Client-streaming: the read reactor takes StreamUploadedFileRequest messages one at a time, and
  // the single response goes out only when the reactor calls Finish, not once per message.
  grpc::ServerReadReactor<store::StreamUploadedFileRequest>* StreamUploadedFile(
      grpc::CallbackServerContext* context, store::StreamUploadedFileResponse* response) override;
  grpc::ServerUnaryReactor* FindDeviceConfig(grpc::CallbackServerContext* context,
                                             const store::FindDeviceConfigRequest* request,
                                             store::FindDeviceConfigResponse* response) override;
  grpc::ServerUnaryReactor* CreateOrFindDeviceConfig(
      grpc::CallbackServerContext* context, const store::CreateOrFindDeviceConfigRequest* request,
      store::CreateOrFindDeviceConfigResponse* response) override;

 private:
  // A reference, not a copy: every handler works on the one MemoryStore passed in, reaching it
  // from whichever gRPC thread its call arrives on, so calls in flight together can reach it at
  // the same time.
  MemoryStore& store_;
  // Fixed at construction; at zero, FindDevice answers at once, as every other call does.
  const std::chrono::milliseconds find_device_delay_;
};

}  // namespace store_dev
