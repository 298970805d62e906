#include "codec/utf8.h"

#include <cstdint>
#include <cstring>

namespace codec {
namespace {

// Where validation stopped: `valid_up_to` bytes are valid; `error_length` is
// the length of the invalid sequence found there, 0 when the input ends in
// the middle of a sequence that could still have been valid.
struct Utf8Fault {
  std::size_t valid_up_to;
  int error_length;
};

bool is_continuation(std::uint8_t byte) { return (byte & 0xC0) == 0x80; }

// The allowed range of the second byte after each lead byte; it excludes
// overlong forms, surrogates and code points above U+10FFFF.
bool second_byte_fits(std::uint8_t lead, std::uint8_t second) {
  if (lead == 0xE0) return second >= 0xA0 && second <= 0xBF;
  if (lead == 0xED) return second >= 0x80 && second <= 0x9F;
  if (lead == 0xF0) return second >= 0x90 && second <= 0xBF;
  if (lead == 0xF4) return second >= 0x80 && second <= 0x8F;
  return is_continuation(second);
}

int sequence_length(std::uint8_t lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

std::size_t skip_ascii(const std::uint8_t* bytes, std::size_t at, std::size_t size) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
  while (at + 8 <= size) {
    std::uint64_t word;
    std::memcpy(&word, bytes + at, 8);
    if (word & kHighBits) break;
    at += 8;
  }
  while (at < size && bytes[at] < 0x80) ++at;
  return at;
}

// Checks one multi-byte sequence starting at `start`. Returns its length, or
// a fault. Truncation is only reported where a byte is missing, so a wrong
// byte before the end is reported as a wrong byte.
std::optional<Utf8Fault> check_sequence(const std::uint8_t* bytes, std::size_t start,
                                        std::size_t size, std::size_t& length) {
  const std::uint8_t lead = bytes[start];
  length = sequence_length(lead);
  if (length == 0) return Utf8Fault{start, 1};
  for (std::size_t offset = 1; offset < length; ++offset) {
    if (start + offset >= size) return Utf8Fault{start, 0};
    const std::uint8_t byte = bytes[start + offset];
    const bool fits = offset == 1 ? second_byte_fits(lead, byte) : is_continuation(byte);
    if (!fits) return Utf8Fault{start, static_cast<int>(offset)};
  }
  return std::nullopt;
}

std::optional<Utf8Fault> find_fault(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::size_t size = text.size();
  std::size_t at = 0;
  while (at < size) {
    if (bytes[at] < 0x80) {
      at = skip_ascii(bytes, at, size);
      continue;
    }
    std::size_t length = 0;
    if (auto fault = check_sequence(bytes, at, size, length)) return fault;
    at += length;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> utf8_error(std::string_view bytes) {
  const auto fault = find_fault(bytes);
  if (!fault) return std::nullopt;
  if (fault->error_length == 0) {
    return "incomplete utf-8 byte sequence from index " + std::to_string(fault->valid_up_to);
  }
  return "invalid utf-8 sequence of " + std::to_string(fault->error_length) +
         " bytes from index " + std::to_string(fault->valid_up_to);
}

}  // namespace codec
