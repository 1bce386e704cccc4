// SPDX-License-Identifier: GPL-3.0-or-later
#include "text/visible.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string_view>

namespace quintavo {
namespace {

// Checks that make_terminal_safe replaces bytes a terminal could act on with visible \xNN text in
// uppercase hex. Two tests pass the optional arguments explicitly, while the parameterized suite
// runs a table of inputs through the defaults.
TEST(make_terminal_safe, without_utf8_escapes_every_byte_above_127) {
  EXPECT_EQ(make_terminal_safe("caf\xC3\xA9 \x1B \xC2\x9B \xFF~", false),
            "caf\\xC3\\xA9 \\x1B \\xC2\\x9B \\xFF~");
}

// Quote (0x22) and backslash (0x5C) are escaped only because the third argument lists them; é
// survives because the flag is true.
TEST(make_terminal_safe, escapes_the_bytes_asked_for_too_so_that_text_can_stand_between_quotes) {
  EXPECT_EQ(make_terminal_safe("say \"hi\" C:\\ caf\xC3\xA9\x07", true, "\"\\"),
            "say \\x22hi\\x22 C:\\x5C caf\xC3\xA9\\x07");
  EXPECT_EQ(make_terminal_safe("say \"hi\" C:\\", false), "say \"hi\" C:\\");
}

struct visible_case {
  std::string_view input;
  std::string_view expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// visible_case. Escaping keeps raw control bytes out of the test log.
void PrintTo(const visible_case& c, std::ostream* os) { *os << make_terminal_safe(c.input); }

class make_terminal_safe_cases : public ::testing::TestWithParam<visible_case> {};

TEST_P(make_terminal_safe_cases, escapes_what_a_terminal_would_act_on) {
  const visible_case& c = GetParam();
  EXPECT_EQ(make_terminal_safe(c.input), c.expected) << "input: " << make_terminal_safe(c.input);
}

// The explicit length 3 keeps the NUL, where a plain literal would end at "a". Literals are split
// after \x9B because a hex escape swallows following hex digits, such as the 3 of "31m". C2 A0 is
// U+00A0, just past the C1 range, so it stays; F4 90 80 80 would be U+110000, above the Unicode
// limit.
INSTANTIATE_TEST_SUITE_P(
    bytes, make_terminal_safe_cases,
    ::testing::Values(
        visible_case{"plain MENU.QTV ~!", "plain MENU.QTV ~!"},
        visible_case{std::string_view("a\0b", 3), "a\\x00b"},
        visible_case{"\t\n\r\x1F", "\\x09\\x0A\\x0D\\x1F"}, visible_case{"del\x7F", "del\\x7F"},
        // valid UTF-8 stays, C1 controls encoded in UTF-8 do not
        visible_case{"caf\xC3\xA9 \xE2\x95\x94 \xF0\x9F\x98\x80",
                     "caf\xC3\xA9 \xE2\x95\x94 \xF0\x9F\x98\x80"},
        visible_case{"\xC2\x9B"
                     "31m",
                     "\\xC2\\x9B31m"},
        visible_case{"\xC2\x85\xC2\xA0", "\\xC2\\x85\xC2\xA0"},
        // bytes that are no UTF-8: lone, overlong, surrogate, cut short
        visible_case{"\x9B"
                     "2J",
                     "\\x9B2J"},
        visible_case{"\xFF\x80", "\\xFF\\x80"}, visible_case{"\xC0\xAF", "\\xC0\\xAF"},
        visible_case{"\xED\xA0\x80", "\\xED\\xA0\\x80"}, visible_case{"\xE2\x95", "\\xE2\\x95"},
        visible_case{"\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"}));

}  // namespace
}  // namespace quintavo
