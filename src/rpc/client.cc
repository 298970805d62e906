/*
 * Implements the two outbound call shapes on gRPC's generic stub, suspending the flow at every
 * tagged step. Both fetch the flow's CallScope first, register their ClientContext with it through
 * Outbound while the call is live, and fold the final status, whether a message arrived and the
 * scope's cancellation into one Result through answer().
 */
#include "rpc/client.h"

#include <grpcpp/client_context.h>

#include "rpc/completion.h"

namespace rpc {
namespace {

// Cancellation is checked first, so a call cancelled through the scope reports the flow's
// CANCELLED status whatever gRPC returned.
Result<grpc::ByteBuffer> answer(const CallScope& scope, grpc::Status status, bool got_message,
                                grpc::ByteBuffer response) {
  if (scope.cancelled()) return cancelled_status();
  if (!status.ok()) return status;
  if (!got_message) return grpc::Status(grpc::StatusCode::INTERNAL, "Missing response message.");
  return response;
}

// Registers the call's context with the scope for as long as it is in flight.
class Outbound {
 public:
  Outbound(CallScope& scope, grpc::ClientContext& context) : scope_(scope) {
    scope_.set_outbound(&context);
  }
  ~Outbound() { scope_.set_outbound(nullptr); }

 private:
  CallScope& scope_;
};

}  // namespace

grpc::Status cancelled_status() {
  return grpc::Status(grpc::StatusCode::CANCELLED, "Timeout expired");
}

Task<Result<grpc::ByteBuffer>> unary_call(grpc::GenericStub& stub, const std::string& method,
                                          grpc::ByteBuffer request, Deadline deadline) {
  CallScope& scope = *co_await current_scope();
  if (scope.cancelled()) co_return cancelled_status();

  grpc::ClientContext context;
  if (deadline) context.set_deadline(*deadline);
  // Declared after context, so it unregisters the context before the context is destroyed.
  Outbound outbound(scope, context);
  auto call = stub.PrepareUnaryCall(&context, method, request, scope.queue());
  call->StartCall();
  grpc::ByteBuffer response;
  grpc::Status status;
  co_await Step([&](void* tag) { call->Finish(&response, &status, tag); });
  // gRPC leaves the buffer invalid when the answer carried no message.
  const bool got_message = response.Valid();
  co_return answer(scope, std::move(status), got_message, std::move(response));
}

Task<Result<grpc::ByteBuffer>> client_stream_call(grpc::GenericStub& stub,
                                                  const std::string& method,
                                                  std::vector<grpc::ByteBuffer> requests) {
  CallScope& scope = *co_await current_scope();
  if (scope.cancelled()) co_return cancelled_status();

  grpc::ClientContext context;
  Outbound outbound(scope, context);
  auto call = stub.PrepareCall(&context, method, scope.queue());
  // open turns false once the stream breaks; the remaining writes and WritesDone are then skipped,
  // but Read and Finish still run to collect the status.
  bool open = co_await Step([&](void* tag) { call->StartCall(tag); });
  for (auto& request : requests) {
    if (!open) break;
    open = co_await Step([&](void* tag) { call->Write(request, tag); });
  }
  if (open) co_await Step([&](void* tag) { call->WritesDone(tag); });
  grpc::ByteBuffer response;
  // False when the server ended without a message; answer() turns that into INTERNAL if the status
  // is OK.
  const bool got_message = co_await Step([&](void* tag) { call->Read(&response, tag); });
  grpc::Status status;
  co_await Step([&](void* tag) { call->Finish(&status, tag); });
  co_return answer(scope, std::move(status), got_message, std::move(response));
}

}  // namespace rpc
