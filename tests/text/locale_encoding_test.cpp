// SPDX-License-Identifier: GPL-3.0-or-later
#include "text/locale_encoding.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <clocale>
#include <string>
#include <vector>

#include "support/generated_locale.h"
#include "text/char_reader.h"

namespace quintavo {
namespace {

using testing_support::ctype_locale;

TEST(locale_encoding, the_c_locale_reads_bytes_as_iso_8859_1) {
  std::setlocale(LC_CTYPE, "C");
  // The encoding is read from the process's current LC_CTYPE, so the locale has to be set before
  // this call.
  const byte_encoding e = locale_encoding();
  EXPECT_EQ(e.type, byte_encoding::kind::single_byte);
  EXPECT_EQ(e.high_bytes, latin1_high_bytes());
  EXPECT_FALSE(locale_is_utf8());
}

TEST(locale_encoding, utf8) {
  if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) GTEST_SKIP() << "no C.UTF-8 locale";
  EXPECT_EQ(locale_encoding().type, byte_encoding::kind::utf8);
  EXPECT_TRUE(locale_is_utf8());
  // The locale belongs to the whole process; without this, later tests would start in UTF-8.
  std::setlocale(LC_CTYPE, "C");
}

TEST(locale_encoding, a_one_byte_character_set_has_the_c_librarys_table) {
  const ctype_locale in("en_US", "ISO-8859-15");
  if (!in.why_not().empty()) GTEST_SKIP() << in.why_not();
  const byte_encoding e = locale_encoding();
  ASSERT_EQ(e.type, byte_encoding::kind::single_byte);
  // The table starts at byte 0x80, so 0xA4 is at index 36.
  EXPECT_EQ(e.high_bytes[0xA4 - 0x80], U'\u20AC');  // where ISO 8859-1 has the currency sign
  EXPECT_EQ(e.high_bytes[0xE9 - 0x80], U'\u00E9');
  EXPECT_FALSE(locale_is_utf8());
}

TEST(locale_encoding, another_multibyte_character_set_goes_through_the_c_library) {
  const ctype_locale in("zh_CN", "GB18030");
  if (!in.why_not().empty()) GTEST_SKIP() << in.why_not();
  const byte_encoding e = locale_encoding();
  // Fatal, because the reader below is built from this encoding and its output would mean nothing
  // with another kind.
  ASSERT_EQ(e.type, byte_encoding::kind::multibyte);
  // The pound sign is four bytes in GB18030; a lead byte cut short is one refusal.
  char_reader reader(e);
  std::vector<char32_t> got;
  // One byte may give no character, one or two. The first three give none and 0x35 completes
  // U+00A3; the second 0x81 waits, and the space then gives both the refusal and itself.
  for (const char b : std::string_view("\x81\x30\x84\x35\x81 "))
    for (const char32_t c : reader.feed(static_cast<unsigned char>(b))) got.push_back(c);
  EXPECT_EQ(got, (std::vector<char32_t>{U'\u00A3', char_reader::refused, U' '}));
}

}  // namespace
}  // namespace quintavo
