// SPDX-License-Identifier: GPL-3.0-or-later
#include "text/locale_text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

#include "support/generated_locale.h"

namespace quintavo {
namespace {

using testing_support::ctype_locale;

struct text_case {
  std::string in;
  std::string out;
};

void expect_all(const std::vector<text_case>& cases, std::string (*convert)(std::string_view)) {
  for (const text_case& c : cases) EXPECT_EQ(convert(c.in), c.out) << "from \"" << c.in << "\"";
}

// A name on the screen: the locale's characters as CP437, made visible where they are none.
TEST(locale_text_as_cp437, names_in_utf8) {
  if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) GTEST_SKIP() << "no C.UTF-8 locale";
  expect_all(
      {
          {"MENU.EXE", "MENU.EXE"},
          {"\xC3\x89"
           "CHECS.EXE",
           "\x90"
           "CHECS.EXE"},                                 // É
          {"\xC3\xBC\xC3\xB1\xC2\xB0", "\x81\xA4\xF8"},  // ü ñ °
          {"\xE6\x97\xA5\xE6\x9C\xAC.EXE", "??.EXE"},    // none in CP437
          {"\xE2\x80\x9B"
           "X",
           "?X"},  // U+201B
          {"\xC2\x9B"
           "2J",
           "?2J"},                                 // a C1 control
          {"\x1B[2J\x07\x7F", "\x1B[2J\x07\x7F"},  // drawn as their glyphs
          {"\xC3(", "\\xC3("},                     // broken by the next byte
          {"\xFF\xFE"
           "A",
           "\\xFF\\xFEA"},
          {"\xED\xA0\x80", "\\xED\\xA0\\x80"},  // a surrogate
          {"\xF0\x28\x8C\xBC", "\\xF0(\\x8C\\xBC"},
          {"A\xE2\x80", "A\\xE2\\x80"},  // cut short at the end
          {"\xC3\xA9\xC3", "\x82\\xC3"},
      },
      locale_text_as_cp437);
  std::setlocale(LC_CTYPE, "C");
}

// The C locale's ASCII ends at 127: a name there is read as UTF-8, as typing is.
TEST(locale_text_as_cp437, names_in_the_c_locale_as_utf8) {
  std::setlocale(LC_CTYPE, "C");
  expect_all({{"\xC3\x89"
               "CHECS.EXE",
               "\x90"
               "CHECS.EXE"},
              {"Caf\xE9", "Caf\\xE9"}},
             locale_text_as_cp437);
}

TEST(locale_text_as_cp437, names_in_iso_8859_1) {
  const ctype_locale in("en_US", "ISO-8859-1");
  if (!in.why_not().empty()) GTEST_SKIP() << in.why_not();
  expect_all(
      {
          {"\xC9"
           "CHECS.EXE",
           "\x90"
           "CHECS.EXE"},
          {"\xE9\xFC\xD1", "\x82\x81\xA5"},
          {"\xA4\xBE", "??"},  // ¤ ¾: CP437 has neither
          {"\x80\x9B", "??"},  // C1 controls
          {"\x1B"
           "A",
           "\x1B"
           "A"},
      },
      locale_text_as_cp437);
}

// A script's text: each glyph the locale has as its bytes, the rest escaped.
TEST(cp437_as_locale_text, the_locales_own_bytes) {
  const std::vector<text_case> utf8{{"Caf\x82", "Caf\xC3\xA9"},
                                    {"\xC9\xCD", "\xE2\x95\x94\xE2\x95\x90"}};
  const std::vector<text_case> latin1{
      {"Caf\x82", "Caf\xE9"},           {"\x9A\xA5\x81", "\xDC\xD1\xFC"},
      {"\xF8\xFA\xFF", "\xB0\xB7\xA0"}, {"\xC9\xCD", "\\xC9\\xCD"},
      {"\x01\x7F", "\\x01\\x7F"},       {"a\"b", "a\"b"}};
  const std::vector<text_case> c{{"Caf\x82", "Caf\\x82"}, {"\x01", "\\x01"}};

  if (std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr) expect_all(utf8, cp437_as_locale_text);
  std::setlocale(LC_CTYPE, "C");
  expect_all(c, cp437_as_locale_text);
  const ctype_locale in("en_US", "ISO-8859-1");
  if (!in.why_not().empty()) GTEST_SKIP() << in.why_not();
  expect_all(latin1, cp437_as_locale_text);
}

// The glyph table a terminal draws from: every byte the locale has, and nothing else.
TEST(locale_glyphs, iso_8859_1_has_the_letters_but_no_lines) {
  const ctype_locale in("en_US", "ISO-8859-1");
  if (!in.why_not().empty()) GTEST_SKIP() << in.why_not();
  const locale_glyph_table table = locale_glyphs();
  EXPECT_EQ(table[0], "");
  EXPECT_EQ(table['A'], "A");
  EXPECT_EQ(table[0x01], "") << "no smiling face";
  EXPECT_EQ(table[0x7F], "") << "no house";
  EXPECT_EQ(table[0x82], "\xE9");
  EXPECT_EQ(table[0xA5], "\xD1");
  EXPECT_EQ(table[0xE1], "\xDF");
  EXPECT_EQ(table[0xC9], "");
  EXPECT_EQ(table[0xDB], "");
  int had = 0;
  for (int byte = 0x80; byte < 0x100; ++byte)
    had += table[static_cast<std::size_t>(byte)].empty() ? 0 : 1;
  // Of the 128 glyphs above 127, ISO 8859-1 has 45 of the letters and signs before the lines
  // (not the peseta, the florin, the reversed not) and 8 after them (ß µ ± ÷ ° · ² and NBSP).
  EXPECT_EQ(had, 53);
}

}  // namespace
}  // namespace quintavo
