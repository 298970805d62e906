/*
 * Table-driven check of codec::utf8_error and codec::is_utf8: each case gives bytes and either no
 * error or the exact message expected, and the two functions must agree on it. Indexes in the
 * messages count bytes from the start of the input; in error_after_long_ascii_run, 21 'a' bytes
 * followed by a bad byte give index 21.
 */
#include "codec/utf8.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

struct Utf8Case {
  const char* name;
  std::string bytes;
  std::optional<std::string> error;
};

// Five bytes followed by 126 'c' bytes; the expected fault is a one-byte sequence at index 1.
const std::string kTunnelPayload = "\x3a\x80\x01\x0a\x7e" + std::string(126, 'c');

const Utf8Case kCases[] = {
    {"empty", "", std::nullopt},
    {"ascii_with_nul", std::string("a\0b", 3), std::nullopt},
    {"two_three_four_byte_forms", "\xc3\xa9\xe2\x82\xac\xf0\x9d\x84\x9e", std::nullopt},
    {"noncharacter_and_largest_code_point", "\xef\xbf\xbf\xf4\x8f\xbf\xbf", std::nullopt},
    {"tunnel_length_varint", kTunnelPayload, "invalid utf-8 sequence of 1 bytes from index 1"},
    {"lone_continuation", "\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
    {"error_after_long_ascii_run", std::string(21, 'a') + "\xff",
     "invalid utf-8 sequence of 1 bytes from index 21"},
    {"overlong_two_byte", "a\xc0\x80", "invalid utf-8 sequence of 1 bytes from index 1"},
    {"overlong_three_byte", "\xe0\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
    {"surrogate", "ab\xed\xa0\x80", "invalid utf-8 sequence of 1 bytes from index 2"},
    {"above_u10ffff", "\xf4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
    {"lead_byte_f5", "\xf5\x80\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
    {"two_byte_lead_then_ascii", "\xc3\x28", "invalid utf-8 sequence of 1 bytes from index 0"},
    {"bad_third_byte", "\xe2\x82\x41", "invalid utf-8 sequence of 2 bytes from index 0"},
    {"bad_fourth_byte", "x\xf0\x9d\x84\x41", "invalid utf-8 sequence of 3 bytes from index 1"},
    {"cut_after_lead", "\xf0", "incomplete utf-8 byte sequence from index 0"},
    {"cut_after_two_of_three", "ab\xe2\x82", "incomplete utf-8 byte sequence from index 2"},
    {"cut_after_three_of_four", "\xc3\xa9\xf0\x9d\x84", "incomplete utf-8 byte sequence from index 2"},
    {"wrong_second_byte_at_end", "\xe0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
};

// Found by argument lookup, so gtest prints a failing case by its name rather than by its raw
// bytes.
void PrintTo(const Utf8Case& c, std::ostream* out) { *out << c.name; }

class Utf8Test : public testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Test, ReportsTheFirstFault) {
  const Utf8Case& c = GetParam();
  EXPECT_EQ(codec::utf8_error(c.bytes), c.error);
  EXPECT_EQ(codec::is_utf8(c.bytes), !c.error.has_value());
}

// Each case's name becomes its test name, so names must stay unique and be made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Table, Utf8Test, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
