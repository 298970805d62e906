// UTF-8 validation with the error texts callers see:
//   "invalid utf-8 sequence of 1 bytes from index 1"
//   "incomplete utf-8 byte sequence from index 7"
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace codec {

// Nothing when `bytes` are valid UTF-8, else the error text.
std::optional<std::string> utf8_error(std::string_view bytes);

inline bool is_utf8(std::string_view bytes) { return !utf8_error(bytes).has_value(); }

}  // namespace codec
