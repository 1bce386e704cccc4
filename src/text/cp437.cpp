// SPDX-License-Identifier: GPL-3.0-or-later
#include "text/cp437.h"

#include <algorithm>
#include <array>
#include <utility>

#include "text/utf8.h"

namespace quintavo {

namespace {

constexpr std::array<char16_t, 32> low_glyphs{
    u'\u0000', u'\u263A', u'\u263B', u'\u2665', u'\u2666', u'\u2663', u'\u2660', u'\u2022',
    u'\u25D8', u'\u25CB', u'\u25D9', u'\u2642', u'\u2640', u'\u266A', u'\u266B', u'\u263C',
    u'\u25BA', u'\u25C4', u'\u2195', u'\u203C', u'\u00B6', u'\u00A7', u'\u25AC', u'\u21A8',
    u'\u2191', u'\u2193', u'\u2192', u'\u2190', u'\u221F', u'\u2194', u'\u25B2', u'\u25BC'};

// Indexed by byte minus 128: byte 0x82 is entry 2, U+00E9. A code point must not occur twice here
// or among the other glyphs, or the reverse search could return only one of its bytes.
constexpr std::array<char16_t, 128> high_glyphs{
    u'\u00C7', u'\u00FC', u'\u00E9', u'\u00E2', u'\u00E4', u'\u00E0', u'\u00E5', u'\u00E7',
    u'\u00EA', u'\u00EB', u'\u00E8', u'\u00EF', u'\u00EE', u'\u00EC', u'\u00C4', u'\u00C5',
    u'\u00C9', u'\u00E6', u'\u00C6', u'\u00F4', u'\u00F6', u'\u00F2', u'\u00FB', u'\u00F9',
    u'\u00FF', u'\u00D6', u'\u00DC', u'\u00A2', u'\u00A3', u'\u00A5', u'\u20A7', u'\u0192',
    u'\u00E1', u'\u00ED', u'\u00F3', u'\u00FA', u'\u00F1', u'\u00D1', u'\u00AA', u'\u00BA',
    u'\u00BF', u'\u2310', u'\u00AC', u'\u00BD', u'\u00BC', u'\u00A1', u'\u00AB', u'\u00BB',
    u'\u2591', u'\u2592', u'\u2593', u'\u2502', u'\u2524', u'\u2561', u'\u2562', u'\u2556',
    u'\u2555', u'\u2563', u'\u2551', u'\u2557', u'\u255D', u'\u255C', u'\u255B', u'\u2510',
    u'\u2514', u'\u2534', u'\u252C', u'\u251C', u'\u2500', u'\u253C', u'\u255E', u'\u255F',
    u'\u255A', u'\u2554', u'\u2569', u'\u2566', u'\u2560', u'\u2550', u'\u256C', u'\u2567',
    u'\u2568', u'\u2564', u'\u2565', u'\u2559', u'\u2558', u'\u2552', u'\u2553', u'\u256B',
    u'\u256A', u'\u2518', u'\u250C', u'\u2588', u'\u2584', u'\u258C', u'\u2590', u'\u2580',
    u'\u03B1', u'\u00DF', u'\u0393', u'\u03C0', u'\u03A3', u'\u03C3', u'\u00B5', u'\u03C4',
    u'\u03A6', u'\u0398', u'\u03A9', u'\u03B4', u'\u221E', u'\u03C6', u'\u03B5', u'\u2229',
    u'\u2261', u'\u00B1', u'\u2265', u'\u2264', u'\u2320', u'\u2321', u'\u00F7', u'\u2248',
    u'\u00B0', u'\u2219', u'\u00B7', u'\u221A', u'\u207F', u'\u00B2', u'\u25A0', u'\u00A0'};

constexpr char16_t house = u'\u2302';

// Index 0-31 for the control glyphs, then 128-255.
constexpr const char low_ascii[] = " oo*****#o#mfdd*><|!PS=|^v><L-^v";
constexpr const char high_ascii[] =
    "CueaaaaceeeiiiAA"
    "EaAooouuyOUcLYPf"
    "aiounNao?--?"
    "?!<>"
    "###|++++++|+++++"
    "++++-++++++++=++"
    "+++++++++++#_||\""
    "aBGpSsutFOOd8fen"
    "=+><()/~o..vn2# ";
static_assert(sizeof(low_ascii) == 33 && sizeof(high_ascii) == 129);

struct reverse_entry {
  char32_t code_point;
  std::uint8_t byte;
};

constexpr std::array<reverse_entry, 256> build_reverse() {
  std::array<reverse_entry, 256> table{};
  for (int b = 0; b < 256; ++b) {
    char32_t u = 0;
    if (b < 32)
      u = low_glyphs[static_cast<std::size_t>(b)];
    else if (b == 127)
      u = house;
    else if (b < 128)
      u = static_cast<char32_t>(b);
    else
      u = high_glyphs[static_cast<std::size_t>(b - 128)];
    table[static_cast<std::size_t>(b)] = {u, static_cast<std::uint8_t>(b)};
  }
  // Byte order is not code point order (byte 1 is U+263A, byte 32 is U+0020), and the binary
  // search needs the latter. The keys are distinct, so an unstable sort has just one result.
  std::sort(table.begin(), table.end(), [](const reverse_entry& a, const reverse_entry& b) {
    return a.code_point < b.code_point;
  });
  return table;
}

constexpr std::array<reverse_entry, 256> reverse_table = build_reverse();

}  // namespace

char32_t cp437_to_unicode(std::uint8_t byte) noexcept {
  if (byte < 32) return low_glyphs[byte];
  // Tested before the ASCII range, which would give the control U+007F instead of the glyph.
  if (byte == 127) return house;
  if (byte < 128) return byte;
  return high_glyphs[static_cast<std::size_t>(byte - 128)];
}

std::optional<std::uint8_t> unicode_to_cp437(char32_t code_point) noexcept {
  // Finds the first entry not below the code point, so a miss lands on a larger neighbour or on
  // the end. U+20AC lands on U+2190, and U+0007 on U+0020, since byte 7 is listed under its glyph
  // U+2022: both give nullopt.
  const auto* const found =
      std::lower_bound(reverse_table.begin(), reverse_table.end(), code_point,
                       [](const reverse_entry& e, char32_t u) { return e.code_point < u; });
  if (found == reverse_table.end() || found->code_point != code_point) return std::nullopt;
  return found->byte;
}

std::optional<std::uint8_t> typed_cp437(char32_t code_point) noexcept {
  const auto byte = unicode_to_cp437(code_point);
  // U+263A finds byte 1 and U+2302 finds byte 127, and both are dropped here; U+00E9 finds 0x82
  // and passes.
  if (!byte || *byte < 32 || *byte == 127) return std::nullopt;
  return byte;
}

// Lines are grouped by shape, so the corners 0xDA, 0xC9, 0xD5 and 0xD6 share one letter. The half
// blocks 0xDC to 0xDF have no case and give 0, which a caller must test for before drawing.
char cp437_acs_letter(std::uint8_t byte) noexcept {
  switch (byte) {
    case 0xB3:
    case 0xBA: return 'x';
    case 0xC4:
    case 0xCD: return 'q';
    case 0xDA:
    case 0xC9:
    case 0xD5:
    case 0xD6: return 'l';
    case 0xBF:
    case 0xBB:
    case 0xB7:
    case 0xB8: return 'k';
    case 0xC0:
    case 0xC8:
    case 0xD3:
    case 0xD4: return 'm';
    case 0xD9:
    case 0xBC:
    case 0xBD:
    case 0xBE: return 'j';
    case 0xC3:
    case 0xCC:
    case 0xC6:
    case 0xC7: return 't';
    case 0xB4:
    case 0xB9:
    case 0xB5:
    case 0xB6: return 'u';
    case 0xC2:
    case 0xCB:
    case 0xD1:
    case 0xD2: return 'w';
    case 0xC1:
    case 0xCA:
    case 0xCF:
    case 0xD0: return 'v';
    case 0xC5:
    case 0xCE:
    case 0xD7:
    case 0xD8: return 'n';
    case 0xB0:
    case 0xB1:
    case 0xB2: return 'a';
    case 0xDB: return '0';
    case 0xF8: return 'f';
    case 0xF1: return 'g';
    case 0xF3: return 'y';
    case 0xF2: return 'z';
    case 0xE3: return '{';
    case 0x9C: return '}';
    case 0x04: return '`';
    case 0xF9:
    case 0xFA:
    case 0x07: return '~';
    default: return 0;
  }
}

char cp437_ascii_fallback(std::uint8_t byte) noexcept {
  if (byte < 32) return low_ascii[byte];
  if (byte == 127) return '^';
  if (byte < 127) return static_cast<char>(byte);
  return high_ascii[byte - 128];
}

// Writes at out + length and moves length on, so calls can fill one buffer in turn. The caller
// keeps room for three more bytes; no NUL is added.
void cp437_append_utf8(std::uint8_t byte, char* out, int& length) noexcept {
  char32_t u = cp437_to_unicode(byte);
  if (u == 0) u = U' ';
  length += static_cast<int>(encode_utf8(u, out + length));
}

}  // namespace quintavo
