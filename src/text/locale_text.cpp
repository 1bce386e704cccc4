// SPDX-License-Identifier: GPL-3.0-or-later
#include "text/locale_text.h"

#include <climits>
#include <cwchar>
#include <optional>

#include "text/char_reader.h"
#include "text/cp437.h"
#include "text/glyphs.h"
#include "text/locale_encoding.h"
#include "text/visible.h"

namespace quintavo {

namespace {

bool is_control(unsigned char byte) { return byte < 0x20 || byte == 0x7F; }

std::string escaped(std::string_view bytes) { return make_terminal_safe(bytes, false); }

}  // namespace

std::string cp437_glyph_in_locale(std::uint8_t byte) {
  if (byte == 0) return {};
  char out[MB_LEN_MAX];
  std::mbstate_t state{};
  const std::size_t length =
      std::wcrtomb(out, static_cast<wchar_t>(cp437_to_unicode(byte)), &state);
  if (length == static_cast<std::size_t>(-1)) return {};
  std::string bytes(out, length);
  // A stateful set would shift with escape sequences: no glyph is worth that.
  for (const char c : bytes)
    if (is_control(static_cast<unsigned char>(c))) return {};
  return bytes;
}

locale_glyph_table locale_glyphs() {
  locale_glyph_table table;
  for (int byte = 0; byte < 256; ++byte)
    table[static_cast<std::size_t>(byte)] = cp437_glyph_in_locale(static_cast<std::uint8_t>(byte));
  return table;
}

std::string cp437_as_locale_text(std::string_view cp437) {
  if (locale_is_utf8()) return glyphs_as_utf8(cp437);
  std::string out;
  out.reserve(cp437.size());
  for (const char c : cp437) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F) {
      out += c;
      continue;
    }
    const std::string glyph = cp437_glyph_in_locale(byte);
    out += glyph.empty() ? escaped(std::string_view(&c, 1)) : glyph;
  }
  return out;
}

std::string locale_text_as_cp437(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Read as typed text is: in the C and POSIX locales, whose ASCII ends at 127, as UTF-8.
  char_reader reader(typed_encoding());
  // The bytes of the character being read start at `begin`.
  std::size_t begin = 0;
  const auto take = [&](char32_t c, std::size_t end) {
    const std::string_view bytes = text.substr(begin, end - begin);
    begin = end;
    if (c == char_reader::refused) {
      out += escaped(bytes);
    } else if (c < 0x20 || c == 0x7F) {
      out += static_cast<char>(c);
    } else {
      const std::optional<std::uint8_t> byte = unicode_to_cp437(c);
      out += byte && *byte >= 0x20 ? static_cast<char>(*byte) : '?';
    }
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char_reader::chars got = reader.feed(static_cast<std::uint8_t>(text[i]));
    if (got.count == 0) continue;
    // Two: the character begun was broken by this byte, which gave one of its own. One while
    // another is begun: likewise, and this byte starts the next.
    if (got.count == 2) {
      take(got.items[0], i);
      take(got.items[1], i + 1);
    } else {
      take(got.items[0], reader.pending() ? i : i + 1);
    }
  }
  if (reader.pending()) out += escaped(text.substr(begin));
  return out;
}

}  // namespace quintavo
