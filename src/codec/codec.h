// The one encoder and the one decoder of every message the service sends or
// receives: requests it serves, answers it gives, Store calls and answers.
//
// Encoding follows the proto3 rules field by field, with two choices made
// for stability: map entries are written sorted by key (so equal messages
// always encode to the same bytes), and a map key or value at its default is
// left out of its entry. Types without a map (or a plain float) anywhere in
// their tree are written by libprotobuf alone; the others are rewritten from
// libprotobuf's output (stable_encoding.h).
//
// Decoding drops unknown fields. Malformed input, a string that is not UTF-8,
// or a known field that arrives with the wrong wire type fail with INTERNAL
//   "failed to decode Protobuf message: FanThreshold.temp_c: Fan.thresholds: DeviceConfig.fan: invalid wire type: ..."
// naming the path to the fault innermost first (strict_check.h). On failure
// the message holds no usable value.
//
// Both may be called from any thread, on distinct messages.
#pragma once

#include <google/protobuf/message.h>
#include <grpcpp/support/status.h>

#include <string>
#include <string_view>

namespace codec {

std::string encode(const google::protobuf::Message& message);

grpc::Status decode(std::string_view bytes, google::protobuf::Message& message);

}  // namespace codec
