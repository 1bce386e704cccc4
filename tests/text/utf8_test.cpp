// SPDX-License-Identifier: GPL-3.0-or-later
#include "text/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "text/char_reader.h"
#include "text/visible.h"

namespace quintavo {
namespace {

// The bytes as escapes, for a failure's message.
std::string hex(std::string_view bytes) { return make_terminal_safe(bytes, false); }

// What a reader gives for the bytes, one at a time, with what is unfinished at the end.
std::vector<char32_t> read_bytes(std::string_view bytes, char_reader reader = char_reader{}) {
  std::vector<char32_t> out;
  for (const char b : bytes)
    for (const char32_t c : reader.feed(static_cast<unsigned char>(b))) out.push_back(c);
  if (reader.pending()) out.push_back(U'?');
  return out;
}

TEST(utf8, every_code_point_encodes_and_decodes_to_itself_whole_and_byte_at_a_time) {
  for (char32_t u = 0; u < 0x110000; ++u) {
    if (u >= 0xD800 && u <= 0xDFFF) continue;
    char bytes[4];
    const std::size_t length = encode_utf8(u, bytes);
    ASSERT_EQ(length, u < 0x80      ? 1U
                      : u < 0x800   ? 2U
                      : u < 0x10000 ? 3U
                                    : 4U)
        << static_cast<unsigned>(u);
    const std::string_view text(bytes, length);
    const utf8_step step = decode_utf8(text, 0);
    ASSERT_EQ(step.code_point, u);
    ASSERT_EQ(step.length, length);
    for (std::size_t cut = 1; cut < length; ++cut)
      ASSERT_EQ(decode_utf8_prefix(text.substr(0, cut)).status, utf8_prefix::kind::incomplete)
          << hex(text) << " cut at " << cut;
    ASSERT_EQ(read_bytes(text), std::vector<char32_t>{u}) << hex(text);
  }
}

TEST(utf8, ill_formed_at_the_first_byte_that_cannot_continue) {
  const struct {
    std::string_view bytes;
    std::size_t at;  // the byte that shows it
  } cases[] = {
      {"\x80", 0},
      {"\xBF", 0},
      {"\xC0\xAF", 0},
      {"\xC1\xBF", 0},
      {"\xF5\x80", 0},
      {"\xFF", 0},
      {"\xC3"
       "A",
       1},
      {"\xE0\x80\xAF", 1},  // overlong
      {"\xED\xA0\x80", 1},  // a surrogate
      {"\xF0\x8F\xBF\xBF", 1},
      {"\xF4\x90\x80\x80", 1},  // beyond U+10FFFF
      {"\xE2\x82"
       "a",
       2},
      {"\xF0\x9F\x98\x1B", 3},
  };
  for (const auto& c : cases) {
    const utf8_prefix p = decode_utf8_prefix(c.bytes);
    EXPECT_EQ(p.status, utf8_prefix::kind::invalid) << hex(c.bytes);
    EXPECT_EQ(p.length, c.at) << hex(c.bytes);
    EXPECT_EQ(decode_utf8(c.bytes, 0).length, 0U) << hex(c.bytes);
    // Up to the byte that shows it, a prefix that needs more.
    for (std::size_t cut = 1; cut <= c.at; ++cut)
      EXPECT_EQ(decode_utf8_prefix(c.bytes.substr(0, cut)).status, utf8_prefix::kind::incomplete)
          << hex(c.bytes) << " cut at " << cut;
  }
  EXPECT_EQ(decode_utf8("ab\xE2\x95", 2).length, 0U);  // cut short at the end of the text
  EXPECT_EQ(decode_utf8_prefix("").status, utf8_prefix::kind::incomplete);
}

constexpr char32_t refused = char_reader::refused;

TEST(char_reader, utf8_one_refusal_for_each_broken_sequence_and_the_byte_that_broke_it_stands) {
  const struct {
    std::string_view bytes;
    std::vector<char32_t> chars;  // U'?': unfinished at the end
  } cases[] = {
      {"a\xC3\xA9z", {U'a', U'\u00E9', U'z'}},
      {"\xFF"
       "1",
       {refused, U'1'}},
      {"\xE2\x82"
       "a",
       {refused, U'a'}},
      {"\xE2\xC3\xA9", {refused, U'\u00E9'}},  // a broken one, then a whole one
      {"\x80\xBF", {refused, refused}},
      {"\xED\xA0\x80", {refused, refused, refused}},
      {"\xF0\x9F\x98", {U'?'}},
      {std::string_view("\0", 1), {U'\0'}},
  };
  for (const auto& c : cases) EXPECT_EQ(read_bytes(c.bytes), c.chars) << hex(c.bytes);
}

TEST(char_reader, one_byte_encodings_give_one_character_a_byte) {
  high_byte_table table{};
  table[0xA4 - 0x80] = U'\u20AC';
  EXPECT_EQ(read_bytes("a\xA4\xA5\xC3", char_reader(byte_encoding::single_byte(table))),
            (std::vector<char32_t>{U'a', U'\u20AC', refused, refused}));
  EXPECT_EQ(
      read_bytes("\xC3\xA9\x80", char_reader(byte_encoding::single_byte(latin1_high_bytes()))),
      (std::vector<char32_t>{U'\u00C3', U'\u00A9', U'\u0080'}));
}

TEST(char_reader, a_character_dropped_half_way_leaves_nothing_behind) {
  char_reader reader;
  EXPECT_EQ(reader.feed(0xE2).count, 0U);
  EXPECT_EQ(reader.feed(0x82).count, 0U);
  EXPECT_TRUE(reader.pending());
  reader.drop();
  EXPECT_FALSE(reader.pending());
  const auto after = reader.feed(0xAC);  // no longer the end of a character: a stray byte
  ASSERT_EQ(after.count, 1U);
  EXPECT_EQ(after.items[0], refused);
}

}  // namespace
}  // namespace quintavo
