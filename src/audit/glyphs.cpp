/*
 * Converts text between CP437 bytes and UTF-8. Going out, each byte is appended as its glyph's
 * UTF-8 form. Coming in, both converters walk the string with decode_utf8, advancing by the length
 * it returns and taking length 0 as malformed input. One gives up without a reason, the other
 * records a message fit to show the typist.
 */
#include "audit/glyphs.h"

#include <cstdio>

#include "screen/cp437.h"

namespace quintavo {

void append_glyph(std::string& out, std::uint8_t byte) {
  char utf8[4];
  int length = 0;
  cp437_append_utf8(byte, utf8, length);
  out.append(utf8, static_cast<std::size_t>(length));
}

std::string glyphs_as_utf8(std::string_view cp437) {
  std::string out;
  // Only a first guess: a glyph of three UTF-8 bytes can still make the string grow.
  out.reserve(cp437.size() * 2);
  for (char c : cp437) append_glyph(out, static_cast<std::uint8_t>(c));
  return out;
}

// Needs i < text.size(), since the lead byte is read unchecked.
utf8_step decode_utf8(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) return {lead, 1};
  std::size_t length = 0;
  char32_t value = 0;
  // The second byte's range.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
    // Below 0x90 would be overlong; after F4, above 0x8F would pass U+10FFFF.
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {};
  }
  // The length test must come first, as it keeps the reads of later bytes inside the text.
  if (i + length > text.size() || byte(i + 1) < low || byte(i + 1) > high) return {};
  for (std::size_t k = 1; k < length; ++k) {
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return {};
    // E2 8C 82 goes 0x2, 0x8C, 0x2302.
    value = value << 6 | (byte(i + k) & 0x3F);
  }
  return {value, length};
}

std::optional<std::string> utf8_as_glyph_bytes(std::string_view utf8) {
  std::string out;
  for (std::size_t i = 0; i < utf8.size();) {
    const utf8_step step = decode_utf8(utf8, i);
    if (step.length == 0) return std::nullopt;
    const std::optional<std::uint8_t> byte = unicode_to_cp437(step.code_point);
    // Byte 0 is refused too, so a returned string never holds a NUL.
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
    // Counted before the checks, so a message gives the offending character's position from 1, in
    // characters, not bytes.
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
      result.problem = "holds " + std::string(code) + ", which CP437 cannot show, at character " +
                       std::to_string(result.characters);
      return result;
    }
    result.cp437 += static_cast<char>(*byte);
    i += step.length;
  }
  return result;
}

}  // namespace quintavo
