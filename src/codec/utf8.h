// UTF-8 validation with the error texts callers see:
//   "invalid utf-8 sequence of 1 bytes from index 1"
//   "incomplete utf-8 byte sequence from index 7"
// Validation is strict: overlong forms, surrogates (U+D800 to U+DFFF) and
// code points above U+10FFFF are invalid. The index is the length of the
// valid prefix; the sequence length (1 to 3) is that of the longest prefix of
// a valid sequence found there. Pure functions, callable from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace codec {

// Nothing when `bytes` are valid UTF-8, else the error text. Allocates
// nothing for valid input.
std::optional<std::string> utf8_error(std::string_view bytes);

inline bool is_utf8(std::string_view bytes) { return !utf8_error(bytes).has_value(); }

}  // namespace codec
