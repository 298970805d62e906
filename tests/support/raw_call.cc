/*
 * raw_call sends already-encoded request bytes to a full method path through a GenericStub and
 * blocks on a promise until the completion callback hands over the status. A message is returned
 * only when the response buffer was filled.
 */
#include "support/raw_call.h"

#include <grpcpp/generic/generic_stub.h>

#include <future>

#include "rpc/byte_buffer.h"

namespace testing_support {

RawAnswer raw_call(const std::shared_ptr<grpc::Channel>& channel, const std::string& path,
                   const std::string& request, grpc::ClientContext* context) {
  grpc::ClientContext own_context;
  // A call without a caller's context uses a local one, which ends with this function.
  if (context == nullptr) context = &own_context;
  grpc::GenericStub stub(channel);
  grpc::ByteBuffer request_buffer = rpc::to_byte_buffer(request);
  grpc::ByteBuffer response;
  std::promise<grpc::Status> done;
  stub.UnaryCall(context, path, grpc::StubOptions(), &request_buffer, &response,
                 [&done](grpc::Status status) { done.set_value(std::move(status)); });
  RawAnswer answer;
  answer.status = done.get_future().get();
  if (response.Valid()) answer.message = std::string(rpc::Bytes(response).view());
  return answer;
}

}  // namespace testing_support
