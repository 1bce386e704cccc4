// SPDX-License-Identifier: GPL-3.0-or-later
// Characters from bytes that come one at a time, as from a terminal: the bytes of a character
// begun are held until it is whole ("needs more"), in any byte encoding.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cwchar>

#include "text/locale_encoding.h"

namespace quintavo {

// The encoding of what is typed: the locale's, except in the C and POSIX locales, whose ASCII
// defines no byte above 127: there terminals send UTF-8 nearly everywhere, so a well-formed
// UTF-8 sequence is its character and anything else is refused.
byte_encoding typed_encoding();

class char_reader {
 public:
  // What a byte that is no character gives, and so does a byte that breaks the character
  // begun; that byte is then read afresh.
  static constexpr char32_t refused = U'\uFFFD';

  // What one byte gives: nothing while a character is unfinished, else one or two characters.
  struct chars {
    std::array<char32_t, 2> items{};
    std::size_t count = 0;
    const char32_t* begin() const noexcept { return items.data(); }
    const char32_t* end() const noexcept { return items.data() + count; }
  };

  explicit char_reader(const byte_encoding& encoding = byte_encoding::utf8())
      : encoding_(encoding) {}

  chars feed(std::uint8_t byte);
  // A character is begun and waits for more bytes.
  bool pending() const noexcept { return held_ > 0; }
  // Forgets the character begun.
  void drop() noexcept {
    held_ = 0;
    state_ = {};
  }

 private:
  void read(std::uint8_t byte, chars& out);
  void read_utf8(std::uint8_t byte, chars& out);
  void read_multibyte(std::uint8_t byte, chars& out);

  byte_encoding encoding_;
  std::array<char, 4> bytes_{};  // UTF-8: the bytes of the character begun
  std::size_t held_ = 0;         // how many (multibyte: 1 while the C library wants more)
  std::mbstate_t state_{};       // multibyte: the C library's
};

}  // namespace quintavo
