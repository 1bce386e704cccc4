// SPDX-License-Identifier: GPL-3.0-or-later
// How bytes of text are read: UTF-8, another multibyte character set (through the C library's
// decoder), or one byte a character; and which of them the locale in force (LC_CTYPE) uses.
#pragma once

#include <array>
#include <cstdint>

namespace quintavo {

// The characters of bytes 128-255 in a one-byte character set (0: no character).
using high_byte_table = std::array<char32_t, 128>;

// ISO 8859-1: each byte is the code point of its value.
high_byte_table latin1_high_bytes() noexcept;

struct byte_encoding {
  enum class kind : std::uint8_t { utf8, multibyte, single_byte };
  kind type = kind::utf8;
  high_byte_table high_bytes{};  // of single_byte

  static byte_encoding utf8() noexcept { return {}; }
  // The C library's decoder for the LC_CTYPE locale in force when the bytes are read.
  static byte_encoding multibyte() noexcept { return {kind::multibyte, {}}; }
  static byte_encoding single_byte(const high_byte_table& table) noexcept {
    return {kind::single_byte, table};
  }
};

// The encoding of the LC_CTYPE locale in force. Its one-byte table comes from the C library,
// except in the C and POSIX locales, which define no byte above 127: there it is ISO 8859-1.
byte_encoding locale_encoding();

// Whether the locale's character set (LC_CTYPE) is UTF-8.
bool locale_is_utf8();
// Whether it is ASCII, as in the C and POSIX locales.
bool locale_is_ascii();

}  // namespace quintavo
