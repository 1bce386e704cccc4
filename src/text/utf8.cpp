// SPDX-License-Identifier: GPL-3.0-or-later
#include "text/utf8.h"

namespace quintavo {

// Decodes and encodes UTF-8 by hand. The prefix decoder does the checking and tells a cut-short
// sequence from a broken one; the whole-string decoder builds on it and folds both into length 0.
utf8_prefix decode_utf8_prefix(std::string_view bytes) noexcept {
  using kind = utf8_prefix::kind;
  if (bytes.empty()) return {kind::incomplete, 0, 0};
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {kind::complete, lead, 1};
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
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // beyond U+10FFFF
  } else {
    // Continuation bytes 80 to BF, C0 and C1, which could only start overlong forms, and F5 and
    // up.
    return {kind::invalid, 0, 0};
  }
  for (std::size_t k = 1; k < length; ++k) {
    // Tested before byte k is read, which keeps the loop inside the view. E2 94 alone gives
    // incomplete with length 2.
    if (k == bytes.size()) return {kind::incomplete, 0, k};
    if (byte(k) < low || byte(k) > high) return {kind::invalid, 0, k};
    // Each byte adds six bits: E2 94 82 goes 2, 0x94, 0x2502.
    value = value << 6 | (byte(k) & 0x3F);
    // Only the second byte has a narrowed range; later ones take 80 to BF.
    low = 0x80;
    high = 0xBF;
  }
  return {kind::complete, value, length};
}

// `i` must not exceed text.size(): substr would throw, and noexcept turns that into termination.
utf8_step decode_utf8(std::string_view text, std::size_t i) noexcept {
  const utf8_prefix p = decode_utf8_prefix(text.substr(i));
  if (p.status != utf8_prefix::kind::complete) return {};
  return {p.code_point, p.length};
}

// The caller provides room for four bytes; the range is not checked here.
std::size_t encode_utf8(char32_t code_point, char* out) noexcept {
  if (code_point < 0x80) {
    out[0] = static_cast<char>(code_point);
    return 1;
  }
  if (code_point < 0x800) {
    out[0] = static_cast<char>(0xC0 | (code_point >> 6));
    out[1] = static_cast<char>(0x80 | (code_point & 0x3F));
    return 2;
  }
  if (code_point < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (code_point >> 12));
    out[1] = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (code_point & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (code_point >> 18));
  out[1] = static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (code_point & 0x3F));
  return 4;
}

void append_utf8(std::string& out, char32_t code_point) {
  char bytes[4];
  out.append(bytes, encode_utf8(code_point, bytes));
}

}  // namespace quintavo
