/*
 * Names the wire types for error texts, and reads and writes base-128 varints: low seven bits
 * first, with the high bit of each byte marking that another byte follows.
 */
#include "codec/wire.h"

namespace codec::wire {

std::string_view wire_type_name(WireType type) {
  switch (type) {
    case WireType::kVarint: return "Varint";
    case WireType::kSixtyFourBit: return "SixtyFourBit";
    case WireType::kLengthDelimited: return "LengthDelimited";
    case WireType::kStartGroup: return "StartGroup";
    case WireType::kEndGroup: return "EndGroup";
    case WireType::kThirtyTwoBit: return "ThirtyTwoBit";
  }
  // Returns an empty name for a value outside the six wire types.
  return "";
}

bool read_varint_slow(const std::uint8_t*& at, const std::uint8_t* end, std::uint64_t& value) {
  std::uint64_t result = 0;
  const std::uint8_t* next = at;
  for (std::size_t count = 0; count < kMaxVarintBytes && next < end; ++count) {
    const std::uint8_t byte = *next++;
    // Byte number n (counting from 0) supplies bits 7n to 7n+6 of the value.
    result |= static_cast<std::uint64_t>(byte & 0x7F) << (7 * count);
    if (byte < 0x80) {
      // The tenth byte may only carry the 64th bit.
      if (count == kMaxVarintBytes - 1 && byte > 0x01) return false;
      value = result;
      // `at` moves only on success, so a failed read leaves it at the varint's start.
      at = next;
      return true;
    }
  }
  // Reached when the input ends mid-varint, or when all ten bytes carry the continuation bit.
  return false;
}

void append_varint(std::string& out, std::uint64_t value) {
  // Example: 300 is written as 0xAC 0x02, its low seven bits with the high bit set, then 2.
  while (value >= 0x80) {
    out.push_back(static_cast<char>(value | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
}

}  // namespace codec::wire
