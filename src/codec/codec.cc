/*
 * Joins the strict check with libprotobuf: encode serializes and rewrites only types whose schema
 * asks for it, and decode checks strictly before parsing, so every refusal carries the same
 * INTERNAL prefix.
 */
#include "codec/codec.h"

#include <climits>

#include "codec/schema.h"
#include "codec/stable_encoding.h"
#include "codec/strict_check.h"

namespace codec {
namespace {

constexpr std::string_view kDecodeErrorPrefix = "failed to decode Protobuf message: ";

grpc::Status decode_error(std::string_view text) {
  return grpc::Status(grpc::StatusCode::INTERNAL, std::string(kDecodeErrorPrefix).append(text));
}

}  // namespace

std::string encode(const google::protobuf::Message& message) {
  const MessageSchema& schema = schema_of(message.GetDescriptor());
  std::string bytes = message.SerializeAsString();
  // The flag is fixed once per type, so most calls return libprotobuf's bytes untouched.
  if (!schema.needs_rewrite) return bytes;
  return rewrite_encoding(schema, bytes);
}

grpc::Status decode(std::string_view bytes, google::protobuf::Message& message) {
  const StrictCheck check = check_strictly(schema_of(message.GetDescriptor()), bytes);
  if (check.error) return decode_error(*check.error);
  // What passes the check but not libprotobuf are keys and lengths written
  // as varints longer than five bytes.
  if (bytes.size() > INT_MAX ||
      !message.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) {
    // The size guard is needed because ParseFromArray takes an int length.
    return decode_error("invalid varint");
  }
  if (check.saw_unknown_field) message.DiscardUnknownFields();
  return grpc::Status::OK;
}

}  // namespace codec
