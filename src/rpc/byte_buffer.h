// Moving bytes in and out of grpc::ByteBuffer without copying them.
#pragma once

#include <grpcpp/support/byte_buffer.h>
#include <grpcpp/support/slice.h>

#include <string>
#include <string_view>

namespace rpc {

// Hands `bytes` to gRPC; the buffer frees the string when gRPC is done with it.
inline grpc::ByteBuffer to_byte_buffer(std::string bytes) {
  if (bytes.empty()) return grpc::ByteBuffer(nullptr, 0);
  auto* owned = new std::string(std::move(bytes));
  grpc::Slice slice(
      owned->data(), owned->size(), [](void* string) { delete static_cast<std::string*>(string); },
      owned);
  return grpc::ByteBuffer(&slice, 1);
}

// A contiguous view of a received message. Holds a reference on the bytes,
// so it stays valid after the ByteBuffer is gone; a message that arrived in
// one slice (the usual case) is not copied.
class Bytes {
 public:
  explicit Bytes(const grpc::ByteBuffer& buffer) {
    if (buffer.Valid()) (void)buffer.DumpToSingleSlice(&slice_);
  }
  std::string_view view() const {
    return {reinterpret_cast<const char*>(slice_.begin()), slice_.size()};
  }

 private:
  grpc::Slice slice_;
};

}  // namespace rpc
