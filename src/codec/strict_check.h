// The decoder's check of received bytes against a message schema, before
// libprotobuf parses them. It accepts and refuses exactly what a strict proto3
// decoder does (the one our callers and the Store use): a known field with
// the wrong wire type, a string that is not UTF-8, truncated or overlong
// data, tag 0, wire types 6 and 7, stray end-group tags and nesting deeper
// than 100 are errors, where libprotobuf would accept some of them silently.
// Unknown fields are skipped by wire type. Reads the bytes only; allocates
// nothing unless it finds an error. Callable from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "codec/schema.h"

namespace codec {

struct StrictCheck {
  // The path to the fault, innermost level first, then its reason:
  //   "FanThreshold.temp_c: Fan.thresholds: DeviceConfig.fan: invalid wire type: Varint (expected ThirtyTwoBit)"
  std::optional<std::string> error;
  bool saw_unknown_field = false;
};

StrictCheck check_strictly(const MessageSchema& schema, std::string_view bytes);

}  // namespace codec
