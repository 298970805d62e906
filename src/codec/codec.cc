// Placeholder until the stable encoder and the path-reporting decoder land.
#include "codec/codec.h"

namespace codec {

std::string encode(const google::protobuf::Message& message) {
  std::string bytes;
  message.SerializeToString(&bytes);
  return bytes;
}

grpc::Status decode(std::string_view bytes, google::protobuf::Message& message) {
  if (!message.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) {
    return grpc::Status(grpc::StatusCode::INTERNAL, "failed to decode Protobuf message: ");
  }
  message.DiscardUnknownFields();
  return grpc::Status::OK;
}

}  // namespace codec
