// SPDX-License-Identifier: GPL-3.0-or-later
#include "text/visible.h"

#include "text/utf8.h"

namespace quintavo {

namespace {

void append_escape(std::string& out, unsigned char byte) {
  static constexpr char hex[] = "0123456789ABCDEF";
  out += "\\x";
  out += hex[byte >> 4];
  out += hex[byte & 0xF];
}

}  // namespace

std::string make_terminal_safe(std::string_view text, bool keep_utf8, std::string_view also) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // A well-formed UTF-8 character stays when asked, except the C1 controls (C2 80..C2 9F).
    const std::size_t length = keep_utf8 && byte >= 0x80 ? decode_utf8(text, i).length : 0;
    const bool c1 = byte == 0xC2 && length == 2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F;
    if (byte >= 0x20 && byte < 0x7F && also.find(text[i]) == std::string_view::npos) {
      out += text[i];
      ++i;
    } else if (length == 0 || c1) {
      append_escape(out, byte);  // the byte after a C1 lead is no sequence alone: escaped next
      ++i;
    } else {
      out += text.substr(i, length);
      i += length;
    }
  }
  return out;
}

}  // namespace quintavo
