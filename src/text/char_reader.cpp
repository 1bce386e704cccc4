// SPDX-License-Identifier: GPL-3.0-or-later
#include "text/char_reader.h"

#include <string_view>

#include "text/utf8.h"

namespace quintavo {

// glibc's wide characters are Unicode code points in every locale.
static_assert(sizeof(wchar_t) >= sizeof(char32_t));

// In an ASCII locale typed bytes are read as UTF-8, so those from 0x80 up can still form
// characters.
byte_encoding typed_encoding() {
  return locale_is_ascii() ? byte_encoding::utf8() : locale_encoding();
}

char_reader::chars char_reader::feed(std::uint8_t byte) {
  chars out;
  read(byte, out);
  return out;
}

void char_reader::read(std::uint8_t byte, chars& out) {
  switch (encoding_.type) {
    case byte_encoding::kind::utf8: read_utf8(byte, out); return;
    case byte_encoding::kind::multibyte: read_multibyte(byte, out); return;
    case byte_encoding::kind::single_byte: {
      const char32_t c = byte < 0x80 ? byte : encoding_.high_bytes[byte - 0x80];
      // A zero in the table marks a high byte with no character, which gives refused; a NUL byte
      // passes as itself.
      out.items[out.count++] = c != 0 || byte < 0x80 ? c : refused;
      return;
    }
  }
}

// Parsed again from the bytes held, the new one added: a prefix of a character waits.
void char_reader::read_utf8(std::uint8_t byte, chars& out) {
  bytes_[held_++] = static_cast<char>(byte);
  const utf8_prefix p = decode_utf8_prefix(std::string_view(bytes_.data(), held_));
  if (p.status == utf8_prefix::kind::incomplete) return;
  const bool broke = held_ > 1;
  held_ = 0;
  if (p.status == utf8_prefix::kind::complete) {
    out.items[out.count++] = p.code_point;
    return;
  }
  out.items[out.count++] = refused;
  // The byte that broke the sequence may start a character of its own: E2 then 41 gives refused,
  // then 'A'. This recurses once at most, since held_ is then 1 and broke false.
  if (broke) read_utf8(byte, out);
}

void char_reader::read_multibyte(std::uint8_t byte, chars& out) {
  const char c = static_cast<char>(byte);
  wchar_t wide = 0;
  const std::size_t used = std::mbrtowc(&wide, &c, 1, &state_);
  if (used == static_cast<std::size_t>(-2)) {
    // Only a flag here: mbrtowc keeps the unfinished character in state_.
    held_ = 1;
    return;
  }
  const bool broke = held_ > 0;
  held_ = 0;
  if (used == static_cast<std::size_t>(-1)) {
    // The conversion state is unspecified after an error, so it is reset before the byte is tried
    // again.
    state_ = {};
    out.items[out.count++] = refused;
    if (broke) read_multibyte(byte, out);
    return;
  }
  out.items[out.count++] = static_cast<char32_t>(wide);
}

}  // namespace quintavo
