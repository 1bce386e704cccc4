// SPDX-License-Identifier: GPL-3.0-or-later
// A row of a grid as text, for the editor's tests to compare against what the screen shows.
#pragma once

#include <string>

#include "screen/cells.h"

namespace quintavo {

// Columns `first` to `last` (both included) of `row`, a byte a cell.
inline std::string row_text(const screen& s, int row, int first, int last) {
  std::string out;
  for (int column = first; column <= last; ++column) out += static_cast<char>(s.at(column, row).ch);
  return out;
}

}  // namespace quintavo
