// SPDX-License-Identifier: GPL-3.0-or-later
// Screens drawn as text in tests: a line of characters (ASCII and the few CP437 glyphs the
// kit draws, written as their Unicode look-alikes) over a line of attribute letters.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "screen/cells.h"

namespace quintavo::testing {

// One letter per attribute, so a picture's rows line up with its characters.
inline bool attribute_of(char letter, std::uint8_t& attribute, bool& console) {
  static constexpr struct {
    char letter;
    std::uint8_t attribute;
  } letters[] = {
      {'F', 0x0F}, {'s', 0x07}, {'r', 0x4C}, {'y', 0x4E}, {'w', 0x4F},
      {'c', 0x43}, {'g', 0x2E}, {'G', 0x2F}, {'n', 0x20}, {'k', 0x40},
      {'b', 0x1F}, {'a', 0x30}, {'m', 0x70}, {'d', 0x78}, {'B', 0x1E},
  };
  console = letter == '.';
  if (console) {
    attribute = console_text_attribute;
    return true;
  }
  for (const auto& l : letters)
    if (l.letter == letter) {
      attribute = l.attribute;
      return true;
    }
  return false;
}

inline std::vector<std::uint8_t> cp437_of(std::string_view utf8) {
  static constexpr struct {
    std::string_view glyph;
    std::uint8_t code;
  } glyphs[] = {
      {"║", 186}, {"╗", 187}, {"╝", 188}, {"╚", 200}, {"╔", 201},
      {"═", 205}, {"▄", 220}, {"▀", 223}, {"·", 250}, {"■", 254},
  };
  std::vector<std::uint8_t> out;
  while (!utf8.empty()) {
    if (static_cast<unsigned char>(utf8.front()) < 0x80) {
      out.push_back(static_cast<std::uint8_t>(utf8.front()));
      utf8.remove_prefix(1);
      continue;
    }
    bool found = false;
    for (const auto& g : glyphs)
      if (utf8.substr(0, g.glyph.size()) == g.glyph) {
        out.push_back(g.code);
        utf8.remove_prefix(g.glyph.size());
        found = true;
        break;
      }
    if (!found) throw std::invalid_argument("picture: unknown glyph");
  }
  return out;
}

// Paints the picture with its top-left cell at (column, row); `lines` alternate characters and
// attribute letters.
inline void paint(screen& s, int column, int row, std::initializer_list<std::string_view> lines) {
  if (lines.size() % 2 != 0) throw std::invalid_argument("picture: odd number of lines");
  const std::string_view* line = lines.begin();
  for (int r = row; line != lines.end(); ++r, line += 2) {
    const std::vector<std::uint8_t> chars = cp437_of(line[0]);
    const std::string_view attributes = line[1];
    if (chars.size() != attributes.size()) throw std::invalid_argument("picture: ragged row");
    for (std::size_t i = 0; i < chars.size(); ++i) {
      cell& c = s.at(column + static_cast<int>(i), r);
      c.ch = chars[i];
      if (!attribute_of(attributes[i], c.attr, c.console))
        throw std::invalid_argument("picture: unknown attribute letter");
    }
  }
}

}  // namespace quintavo::testing
