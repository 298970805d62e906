// What the fuzz targets check beyond "no crash". A violated property aborts,
// which libFuzzer reports as a crash, with the input that caused it.
#pragma once

#include <google/protobuf/message.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "codec/codec.h"

namespace fuzz {

inline void require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "violated: %s\n", what);
  std::abort();
}

// Bytes either decode, and then encode stably and decode again, or are
// refused with the decoder's status text.
inline void check_round_trip(std::string_view bytes, const google::protobuf::Message& prototype) {
  const std::unique_ptr<google::protobuf::Message> decoded(prototype.New());
  const grpc::Status status = codec::decode(bytes, *decoded);
  if (!status.ok()) {
    require(status.error_code() == grpc::StatusCode::INTERNAL, "a refusal is INTERNAL");
    require(status.error_message().starts_with("failed to decode Protobuf message: "),
            "a refusal names the decoding failure");
    return;
  }
  const std::string encoded = codec::encode(*decoded);
  const std::unique_ptr<google::protobuf::Message> again(prototype.New());
  require(codec::decode(encoded, *again).ok(), "what the encoder writes decodes");
  require(codec::encode(*again) == encoded, "encoding a decoded encoding gives the same bytes");
}

// Occurrences of `needle` in `text`, overlapping ones included. Masking an
// occurrence of a password that holds no '*' with "****" lowers the count by
// at least one: the mask cannot form a new occurrence.
inline std::size_t occurrences(std::string_view text, std::string_view needle) {
  std::size_t count = 0;
  for (auto at = text.find(needle); at != text.npos; at = text.find(needle, at + 1)) ++count;
  return count;
}

}  // namespace fuzz
