// SPDX-License-Identifier: GPL-3.0-or-later
// Code page 437 at the edges: the glyph of every byte in Unicode, the byte of a typed
// character, and the stand-ins for a terminal without Unicode.
#pragma once

#include <cstdint>
#include <optional>

namespace quintavo {

// The glyph of a CP437 byte, including the graphic glyphs of 1-31 and 127. Byte 0 gives
// U+0000, which is drawn as a blank.
char32_t cp437_to_unicode(std::uint8_t byte) noexcept;

// The CP437 byte showing this character, if any (the exact inverse of cp437_to_unicode).
std::optional<std::uint8_t> unicode_to_cp437(char32_t code_point) noexcept;

// The CP437 byte for a typed character: printable ASCII and the glyphs of bytes 128-255;
// control glyphs (1-31, 127) are not typed characters.
std::optional<std::uint8_t> typed_cp437(char32_t code_point) noexcept;

// For a terminal without Unicode: the letter of the VT100 alternate character set that
// draws this byte (single and double lines alike; blocks and shades), or 0 when none.
char cp437_acs_letter(std::uint8_t byte) noexcept;

// For a terminal without Unicode and without the alternate set: a printable ASCII stand-in.
char cp437_ascii_fallback(std::uint8_t byte) noexcept;

// The glyph as UTF-8 (1 to 3 bytes); byte 0 gives a space.
void cp437_append_utf8(std::uint8_t byte, char* out, int& length) noexcept;

}  // namespace quintavo
