// The protobuf wire format at the byte level: wire types, keys and varints,
// shared by the decoder's check and the encoder's rewrite. Pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace codec::wire {

enum class WireType : std::uint8_t {
  kVarint = 0,
  kSixtyFourBit = 1,
  kLengthDelimited = 2,
  kStartGroup = 3,
  kEndGroup = 4,
  kThirtyTwoBit = 5,
};

inline constexpr std::uint8_t kLastWireType = 5;
inline constexpr std::size_t kMaxVarintBytes = 10;

std::string_view wire_type_name(WireType type);

inline const std::uint8_t* bytes_of(std::string_view text) {
  return reinterpret_cast<const std::uint8_t*>(text.data());
}

inline std::string_view text_of(const std::uint8_t* begin, const std::uint8_t* end) {
  return {reinterpret_cast<const char*>(begin), static_cast<std::size_t>(end - begin)};
}

// Reads a varint at `at`, never past `end`, and moves `at` past it. Fails on
// a truncated varint and on one longer than ten bytes or above 2^64 - 1.
bool read_varint_slow(const std::uint8_t*& at, const std::uint8_t* end, std::uint64_t& value);

inline bool read_varint(const std::uint8_t*& at, const std::uint8_t* end, std::uint64_t& value) {
  if (at < end && *at < 0x80) {
    value = *at++;
    return true;
  }
  return read_varint_slow(at, end, value);
}

void append_varint(std::string& out, std::uint64_t value);

}  // namespace codec::wire
