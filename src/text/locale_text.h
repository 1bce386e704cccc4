// SPDX-License-Identifier: GPL-3.0-or-later
// Text between the locale's character set (LC_CTYPE) and CP437: a file name is text of the
// locale, a record's bytes and the screen's cells are CP437. Both ways go through the C
// library's own conversion, so every character the locale has is kept.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace quintavo {

// The bytes that show this CP437 byte's glyph (1-31 and 127 too) in the locale's character
// set; empty when the set lacks it, and for byte 0 (a blank). They never hold a control.
std::string cp437_glyph_in_locale(std::uint8_t byte);

// Every byte's, asked of the C library once: for a terminal that draws many cells.
using locale_glyph_table = std::array<std::string, 256>;
locale_glyph_table locale_glyphs();

// CP437 text as bytes of the locale, for a script's output: each glyph the locale has as its
// bytes, the rest made visible (\x82). In a UTF-8 locale every byte has its glyph.
std::string cp437_as_locale_text(std::string_view cp437);

// Text of the locale (a file name), read as typed text is (UTF-8 in the C and POSIX locales),
// as CP437 cells: each character as its CP437 byte, a
// control character as its own byte (the screen draws its glyph), a character CP437 lacks as
// '?', and a byte that is no character of the locale as a visible escape (\xC3).
std::string locale_text_as_cp437(std::string_view text);

}  // namespace quintavo
