// SPDX-License-Identifier: GPL-3.0-or-later
#include "text/cp437.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cstring>
#include <set>
#include <string>

namespace quintavo {
namespace {

TEST(cp437, every_byte_round_trips_through_its_own_glyph) {
  // The set catches two bytes that share a glyph; the reverse lookup could then give back only one
  // of them.
  std::set<char32_t> seen;
  // The counter is an int because a std::uint8_t wraps from 255 to 0 and the loop would never end.
  for (int b = 0; b < 256; ++b) {
    const auto byte = static_cast<std::uint8_t>(b);
    const char32_t u = cp437_to_unicode(byte);
    EXPECT_TRUE(seen.insert(u).second)
        << "byte " << b << " shares U+" << std::hex << static_cast<std::uint32_t>(u);
    EXPECT_EQ(unicode_to_cp437(u), byte) << "byte " << b;
  }
  EXPECT_EQ(unicode_to_cp437(U'\u20AC'), std::nullopt);  // euro sign
  EXPECT_EQ(unicode_to_cp437(U'\uFFFD'), std::nullopt);
}

TEST(cp437, printable_and_high_half_match_the_system_code_page) {
  // Naming the byte order keeps iconv from writing a byte order mark first, which would take up
  // the four bytes of room in out.
  iconv_t cd = iconv_open("UTF-32LE", "CP437");
  if (cd == reinterpret_cast<iconv_t>(-1)) GTEST_SKIP() << "the C library has no CP437 converter";
  // Below 32 the two differ by design: the table has glyphs there, such as U+263A for byte 1, not
  // control codes.
  for (int b = 32; b < 256; ++b) {
    if (b == 127) continue;  // the converter gives DEL, we draw the house glyph
    char in = static_cast<char>(b);
    unsigned char out[4] = {};
    char* in_ptr = &in;
    char* out_ptr = reinterpret_cast<char*>(out);
    // iconv moves both pointers and counts both sizes down, so all four are set afresh for each
    // byte.
    std::size_t in_left = 1;
    std::size_t out_left = sizeof out;
    ASSERT_NE(iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left), static_cast<std::size_t>(-1)) << b;
    // Put together from the low byte up, whatever the host's byte order: 0x82 comes out as E9 00
    // 00 00, which is U+00E9. The top byte is widened first, since shifting it by 24 as an int
    // could reach the sign bit.
    const char32_t expected =
        out[0] | (out[1] << 8) | (out[2] << 16) | (static_cast<char32_t>(out[3]) << 24);
    EXPECT_EQ(cp437_to_unicode(static_cast<std::uint8_t>(b)), expected) << "byte " << b;
  }
  iconv_close(cd);
}

TEST(cp437, glyphs_of_control_codes_lines_and_blocks) {
  const struct {
    std::uint8_t byte;
    char32_t glyph;
  } cases[] = {
      {0x01, U'\u263A'}, {0x02, U'\u263B'}, {0x07, U'\u2022'}, {0x0F, U'\u263C'}, {0x10, U'\u25BA'},
      {0x18, U'\u2191'}, {0x19, U'\u2193'}, {0x1A, U'\u2192'}, {0x1B, U'\u2190'}, {0x1F, U'\u25BC'},
      {0x7F, U'\u2302'}, {0xB3, U'\u2502'}, {0xBA, U'\u2551'}, {0xC9, U'\u2554'}, {0xBB, U'\u2557'},
      {0xC8, U'\u255A'}, {0xBC, U'\u255D'}, {0xCD, U'\u2550'}, {0xDB, U'\u2588'}, {0xDC, U'\u2584'},
      {0xDF, U'\u2580'}, {0xB0, U'\u2591'}, {0xFA, U'\u00B7'}, {0xF9, U'\u2219'}, {0xFF, U'\u00A0'},
      {'A', U'A'},       {' ', U' '},
  };
  for (const auto& c : cases)
    EXPECT_EQ(cp437_to_unicode(c.byte), c.glyph) << "byte " << int{c.byte};
}

TEST(cp437, typed_characters_are_printable_bytes_only) {
  EXPECT_EQ(typed_cp437(U'A'), 'A');
  EXPECT_EQ(typed_cp437(U'~'), '~');
  EXPECT_EQ(typed_cp437(U'\u00E9'), 0x82);  // e acute
  EXPECT_EQ(typed_cp437(U'\u00DF'), 0xE1);
  EXPECT_EQ(typed_cp437(U'\u2554'), 0xC9);
  EXPECT_EQ(typed_cp437(U'\u263A'), std::nullopt);  // the glyph of 1 is not a typed character
  EXPECT_EQ(typed_cp437(U'\u2302'), std::nullopt);
  EXPECT_EQ(typed_cp437(U'\u20AC'), std::nullopt);
  EXPECT_EQ(typed_cp437(0), std::nullopt);
}

TEST(cp437, stand_ins_without_unicode) {
  // Double and single lines share the alternate set's single lines.
  const struct {
    // Both bytes of a row must give the same letter: 0xDA and 0xC9 are the upper left corner,
    // single and double, and both give 'l'.
    std::uint8_t single_line, double_line;
    char letter;
  } lines[] = {{0xDA, 0xC9, 'l'}, {0xBF, 0xBB, 'k'}, {0xC0, 0xC8, 'm'}, {0xD9, 0xBC, 'j'},
               {0xC4, 0xCD, 'q'}, {0xB3, 0xBA, 'x'}, {0xC3, 0xCC, 't'}, {0xB4, 0xB9, 'u'},
               {0xC2, 0xCB, 'w'}, {0xC1, 0xCA, 'v'}, {0xC5, 0xCE, 'n'}};
  for (const auto& l : lines) {
    EXPECT_EQ(cp437_acs_letter(l.single_line), l.letter) << int{l.single_line};
    EXPECT_EQ(cp437_acs_letter(l.double_line), l.letter) << int{l.double_line};
  }
  // Zero means that the alternate set has no letter for the byte.
  EXPECT_EQ(cp437_acs_letter('A'), 0);
  EXPECT_EQ(cp437_acs_letter(0x82), 0);
  for (int b = 0; b < 256; ++b) {
    const char c = cp437_ascii_fallback(static_cast<std::uint8_t>(b));
    // The lower bound also turns away bytes above 127 passed through unchanged, which are negative
    // where char is signed.
    EXPECT_TRUE(c >= 32 && c < 127) << "byte " << b;
    if (b >= 32 && b < 127) {
      EXPECT_EQ(c, static_cast<char>(b));
    }
  }
  EXPECT_EQ(cp437_ascii_fallback(0x82), 'e');
  EXPECT_EQ(cp437_ascii_fallback(0xC9), '+');
  EXPECT_EQ(cp437_ascii_fallback(0xCD), '=');
  EXPECT_EQ(cp437_ascii_fallback(0xBA), '|');
  EXPECT_EQ(cp437_ascii_fallback(0xFF), ' ');
}

TEST(cp437, utf8_encoding_of_glyphs) {
  // Byte 0 is drawn as a space, yet the round trip above needs its code point to differ from that
  // of byte 32, so the encoder has to treat it apart.
  const struct {
    std::uint8_t byte;
    const char* utf8;
  } cases[] = {{'A', "A"},
               {0, " "},
               {0x82, "\xC3\xA9"},
               {0xC9, "\xE2\x95\x94"},
               {0x01, "\xE2\x98\xBA"},
               {0xFF, "\xC2\xA0"}};
  for (const auto& c : cases) {
    char out[4];
    // The call appends at length and moves it on, so it starts from zero for each case. Nothing
    // relies on a terminator: the string is built from the count, 3 for 0xC9.
    int length = 0;
    cp437_append_utf8(c.byte, out, length);
    EXPECT_EQ(std::string(out, static_cast<std::size_t>(length)), c.utf8) << int{c.byte};
  }
}

}  // namespace
}  // namespace quintavo
