/*
 * Registers the Reconfig service's two unary methods by full path. Each maps request bytes to a
 * coroutine that yields response bytes or a status. Requests are decoded here, and a decoding
 * failure returns codec's status without calling the handler.
 */
#include "v1/reconfig_server.h"

#include "codec/codec.h"
#include "orvane/reconfig/v1/reconfig.pb.h"
#include "rpc/byte_buffer.h"
#include "v1/noop.h"
#include "v1/reconfigure_device.h"

namespace v1 {
namespace {

namespace api = orvane::reconfig::v1;

rpc::Result<grpc::ByteBuffer> encoded(const google::protobuf::Message& response) {
  return rpc::to_byte_buffer(codec::encode(response));
}

rpc::Task<rpc::Result<grpc::ByteBuffer>> serve_noop(const grpc::ByteBuffer& bytes) {
  api::NoopRequest request;
  if (auto status = codec::decode(rpc::Bytes(bytes).view(), request); !status.ok()) co_return status;
  co_return encoded(noop::handle(request));
}

rpc::Task<rpc::Result<grpc::ByteBuffer>> serve_reconfigure_device(
    const DeviceReconfigGrpcServerV1& server, const grpc::ByteBuffer& bytes) {
  api::ReconfigureDeviceRequest request;
  if (auto status = codec::decode(rpc::Bytes(bytes).view(), request); !status.ok()) co_return status;
  // A failing handler's status passes through unchanged; only a successful response is encoded.
  auto response = co_await reconfigure_device::handle(server, request);
  if (!response.ok()) co_return response.status();
  co_return encoded(*response);
}

}  // namespace

std::vector<rpc::UnaryMethod> reconfig_server(const DeviceReconfigGrpcServerV1& server) {
  // The server is captured by reference, so it must outlive every call the returned methods serve.
  return {
      {"/orvane.reconfig.v1.Reconfig/ReconfigureDevice",
       [&server](const grpc::ByteBuffer& request) { return serve_reconfigure_device(server, request); }},
      {"/orvane.reconfig.v1.Reconfig/Noop", serve_noop},
  };
}

}  // namespace v1
