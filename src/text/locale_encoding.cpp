// SPDX-License-Identifier: GPL-3.0-or-later
#include "text/locale_encoding.h"

#include <langinfo.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace quintavo {

namespace {

// Finds out how the locale in force encodes text and, for a one-byte set, asks the C library what
// each high byte means. The answers follow LC_CTYPE at the time of the call.
high_byte_table locale_high_bytes() {
  if (locale_is_ascii()) return latin1_high_bytes();
  high_byte_table table{};
  for (std::size_t i = 0; i < table.size(); ++i) {
    const char byte = static_cast<char>(0x80 + i);
    std::mbstate_t state{};
    wchar_t wide = 0;
    // An invalid or unfinished byte does not return 1, so its entry stays 0, no character.
    if (std::mbrtowc(&wide, &byte, 1, &state) == 1) table[i] = static_cast<char32_t>(wide);
  }
  return table;
}

}  // namespace

high_byte_table latin1_high_bytes() noexcept {
  high_byte_table table{};
  for (std::size_t i = 0; i < table.size(); ++i) table[i] = static_cast<char32_t>(0x80 + i);
  return table;
}

bool locale_is_utf8() { return std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0; }

bool locale_is_ascii() {
  const char* codeset = nl_langinfo(CODESET);
  return std::strcmp(codeset, "ANSI_X3.4-1968") == 0 || std::strcmp(codeset, "ASCII") == 0;
}

byte_encoding locale_encoding() {
  // Comes before the MB_CUR_MAX test, which a UTF-8 locale would pass too.
  if (locale_is_utf8()) return byte_encoding::utf8();
  if (MB_CUR_MAX > 1) return byte_encoding::multibyte();
  return byte_encoding::single_byte(locale_high_bytes());
}

}  // namespace quintavo
