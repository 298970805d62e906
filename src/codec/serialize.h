// The plain protobuf encoding of a message: no length prefix, no framing.
// The buffer is allocated once, at the message's exact encoded size.
#pragma once

#include <google/protobuf/message_lite.h>

#include <cstdint>
#include <string>

namespace codec {

inline std::string serialize(const google::protobuf::MessageLite& message) {
  std::string bytes(message.ByteSizeLong(), '\0');
  message.SerializeWithCachedSizesToArray(reinterpret_cast<std::uint8_t*>(bytes.data()));
  return bytes;
}

}  // namespace codec
