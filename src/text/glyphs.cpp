// SPDX-License-Identifier: GPL-3.0-or-later
#include "text/glyphs.h"

#include <cstdio>

#include "text/cp437.h"
#include "text/utf8.h"

namespace quintavo {

// Turns CP437 bytes into UTF-8 for display and reads UTF-8 back into CP437. Output copies
// printable ASCII directly and sends other bytes through the glyph table. Input decodes one
// sequence at a time and looks its code point up: one reader accepts control glyphs and answers
// just yes or no, the other refuses them and says in words what is wrong. Both readers stop at the
// first character they cannot take.
void append_glyph(std::string& out, std::uint8_t byte) {
  if (byte >= 32 && byte < 127) {  // printable ASCII is its own glyph
    out += static_cast<char>(byte);
    return;
  }
  char utf8[4];
  int length = 0;
  cp437_append_utf8(byte, utf8, length);
  out.append(utf8, static_cast<std::size_t>(length));
}

std::string glyphs_as_utf8(std::string_view cp437) {
  std::string out;
  out.reserve(cp437.size() * 2);
  append_glyphs_as_utf8(out, cp437);
  return out;
}

void append_glyphs_as_utf8(std::string& out, std::string_view cp437) {
  // Runs of printable ASCII, most of a name or a comment, appended whole.
  while (!cp437.empty()) {
    // The bounds hold whether char is signed or not: a byte above 127 is either negative or above
    // 126, so it ends the run.
    std::size_t run = 0;
    while (run < cp437.size() && cp437[run] >= 32 && cp437[run] < 127) ++run;
    out.append(cp437.data(), run);
    if (run == cp437.size()) return;
    append_glyph(out, static_cast<std::uint8_t>(cp437[run]));
    // Drops the run and the one byte after it that append_glyph has just written, so each pass
    // makes progress.
    cp437.remove_prefix(run + 1);
  }
}

std::optional<std::string> utf8_as_glyph_bytes(std::string_view utf8) {
  std::string out;
  for (std::size_t i = 0; i < utf8.size();) {
    const utf8_step step = decode_utf8(utf8, i);
    if (step.length == 0) return std::nullopt;
    const std::optional<std::uint8_t> byte = unicode_to_cp437(step.code_point);
    // U+0000 does find byte 0 in the table, so it needs its own refusal.
    if (!byte || *byte == 0) return std::nullopt;
    out += static_cast<char>(*byte);
    i += step.length;
  }
  return out;
}

typed_text utf8_as_typed_cp437(std::string_view utf8) {
  typed_text result;
  for (std::size_t i = 0; i < utf8.size();) {
    const utf8_step step = decode_utf8(utf8, i);
    if (step.length == 0) {
      result.problem = "is not valid UTF-8";
      return result;
    }
    // Counted before the checks, so a problem names the offending character's position, starting
    // from 1. A sequence that is not valid UTF-8 is not counted.
    ++result.characters;
    char code[16];
    std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(step.code_point));
    const char32_t u = step.code_point;
    if (u < 0x20 || u == 0x7F || (u >= 0x80 && u <= 0x9F)) {
      result.problem = "holds a control character (" + std::string(code) + ") at character " +
                       std::to_string(result.characters);
      return result;
    }
    const std::optional<std::uint8_t> byte = typed_cp437(u);
    if (!byte) {
      const std::string at = " at character " + std::to_string(result.characters);
      // Tells a control glyph from a character CP437 lacks: U+263A is reported as the glyph of
      // control character 1, U+20AC as one that cannot be shown.
      if (const std::optional<std::uint8_t> glyph_of = unicode_to_cp437(u)) {
        result.problem = "holds " + std::string(code) + at + ", the glyph of control character " +
                         std::to_string(*glyph_of) +
                         "; control characters are refused in a comment";
      } else {
        result.problem = "holds " + std::string(code) + ", which CP437 cannot show," + at;
      }
      return result;
    }
    result.cp437 += static_cast<char>(*byte);
    i += step.length;
  }
  return result;
}

}  // namespace quintavo
