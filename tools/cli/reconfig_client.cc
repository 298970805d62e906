/*
 * Turns each Reconfig method into a coroutine that encodes the request, awaits a unary call on a
 * generic stub by the method's full path, and decodes the reply into the typed response.
 */
#include "reconfig_client.h"

#include "codec/codec.h"
#include "rpc/byte_buffer.h"
#include "rpc/client.h"

namespace cli {
namespace {

const std::string kNoop = "/orvane.reconfig.v1.Reconfig/Noop";
const std::string kReconfigureDevice = "/orvane.reconfig.v1.Reconfig/ReconfigureDevice";

template <class Response>
rpc::Task<rpc::Result<Response>> call(grpc::GenericStub& stub, const std::string& method,
                                      grpc::ByteBuffer request, rpc::Deadline deadline = {}) {
  // A failed call returns its status as it is; a reply that does not decode returns the decoder's
  // status, so callers see one Result either way.
  auto answer = co_await rpc::unary_call(stub, method, std::move(request), deadline);
  if (!answer.ok()) co_return answer.status();
  Response response;
  if (auto status = codec::decode(rpc::Bytes(*answer).view(), response); !status.ok()) {
    co_return status;
  }
  co_return response;
}

}  // namespace

rpc::Task<rpc::Result<api::NoopResponse>> ReconfigClient::noop(rpc::Deadline deadline) {
  return call<api::NoopResponse>(stub_, kNoop,
                                 rpc::to_byte_buffer(codec::encode(api::NoopRequest())), deadline);
}

rpc::Task<rpc::Result<api::ReconfigureDeviceResponse>> ReconfigClient::reconfigure_device(
    std::string device_id) {
  api::ReconfigureDeviceRequest request;
  request.set_device_id(std::move(device_id));
  // No deadline is passed, so call's default deadline applies.
  return call<api::ReconfigureDeviceResponse>(stub_, kReconfigureDevice,
                                              rpc::to_byte_buffer(codec::encode(request)));
}

}  // namespace cli
