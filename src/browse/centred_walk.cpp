// SPDX-License-Identifier: GPL-3.0-or-later
#include "browse/centred_walk.h"

#include <algorithm>

namespace quintavo {

void centred_walk_terminal::show(const screen& s) {
  screen& grid = outer_.grid();
  const int offset = left();
  for (int row = 1; row <= std::min(grid.rows(), s.rows()); ++row) {
    // Beside the walk's screen, its own background on that row.
    const cell beside{' ', s.at(1, row).attr, s.at(1, row).console};
    for (int column = 1; column <= grid.columns(); ++column) {
      const int inner = column - offset;
      grid.at(column, row) = inner >= 1 && inner <= s.columns() ? s.at(inner, row) : beside;
    }
  }
}

std::optional<input_event> centred_walk_terminal::next_event_within(
    std::chrono::milliseconds limit) {
  std::optional<input_event> e = outer_.wait_event_within(limit);
  if (e) e = inside(*e);
  return e;
}

input_event centred_walk_terminal::inside(input_event e) const {
  const bool pointer = e.type != input_event::kind::key && e.type != input_event::kind::paste &&
                       e.type != input_event::kind::refused && e.type != input_event::kind::resize;
  if (pointer) e.column = std::clamp(e.column - left(), 1, screen_columns);
  return e;
}

}  // namespace quintavo
