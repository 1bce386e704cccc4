// SPDX-License-Identifier: GPL-3.0-or-later
// Names and comments between their CP437 bytes and the UTF-8 of a terminal or a script.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quintavo {

// Each byte as its glyph on the screen (1-31 and 127 too; byte 0 as a blank), in UTF-8.
std::string glyphs_as_utf8(std::string_view cp437);
// The same, appended to `out`.
void append_glyphs_as_utf8(std::string& out, std::string_view cp437);

// A glyph as its UTF-8 bytes, appended to `out`.
void append_glyph(std::string& out, std::uint8_t byte);

// The bytes that UTF-8 text of screen glyphs stands for; nullopt when it is not valid UTF-8
// or holds a character without a glyph.
std::optional<std::string> utf8_as_glyph_bytes(std::string_view utf8);

// Text typed as the comment field takes it: every character in CP437 and none a control.
struct typed_text {
  std::string cp437;  // the bytes, when `problem` is empty
  std::size_t characters = 0;
  std::string problem;  // what is wrong, in words
};
typed_text utf8_as_typed_cp437(std::string_view utf8);

}  // namespace quintavo
