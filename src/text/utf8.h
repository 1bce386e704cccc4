// SPDX-License-Identifier: GPL-3.0-or-later
// UTF-8, the one implementation: whole strings, and bytes that come one at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quintavo {

// The well-formed sequence at the start of some bytes. A sequence is ill-formed at the first
// byte that cannot continue it (a stray or overlong lead, a surrogate, beyond U+10FFFF), so a
// prefix of a well-formed one is `incomplete`, never `invalid`.
struct utf8_prefix {
  enum class kind : std::uint8_t { complete, incomplete, invalid };
  kind status = kind::invalid;
  char32_t code_point = 0;  // when complete
  std::size_t length = 0;   // bytes used: when complete, the sequence; else those that fit
};
utf8_prefix decode_utf8_prefix(std::string_view bytes) noexcept;

// The sequence at `text[i]`: its code point and its length in bytes; length 0 when it is not
// well formed (a stray or cut-short byte, an overlong form, a surrogate, beyond U+10FFFF).
struct utf8_step {
  char32_t code_point = 0;
  std::size_t length = 0;
};
utf8_step decode_utf8(std::string_view text, std::size_t i) noexcept;

// A code point below U+110000 as 1 to 4 bytes at `out`; returns how many.
std::size_t encode_utf8(char32_t code_point, char* out) noexcept;
void append_utf8(std::string& out, char32_t code_point);

}  // namespace quintavo
