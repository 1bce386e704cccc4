// SPDX-License-Identifier: GPL-3.0-or-later
#include "browse/centred_walk.h"

#include <algorithm>

namespace quintavo {

void centred_walk_terminal::show(const screen& s) {
  screen& grid = outer_.grid();
  // In a 120-column window the offset is 20: columns 21 to 100 show the walk's 1 to 80.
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

input_event centred_walk_terminal::next_event() {
  for (;;)
    if (std::optional<input_event> e = inside(outer_.wait_event())) return *e;
}

std::optional<input_event> centred_walk_terminal::next_event_within(
    std::chrono::milliseconds limit) {
  // The deadline is fixed once, so dropped events don't lengthen the wait: with a limit of 500 ms,
  // a press beside the screen at 200 leaves 300.
  const long long until = outer_.now_ms() + limit.count();
  for (;;) {
    const long long left_ms = std::max(until - outer_.now_ms(), 0LL);
    const std::optional<input_event> e =
        outer_.wait_event_within(std::chrono::milliseconds(left_ms));
    if (!e) return std::nullopt;
    if (std::optional<input_event> in = inside(*e)) return in;
    // Ends the loop after a wait of zero length, even if dropped events keep coming.
    if (left_ms == 0) return std::nullopt;
  }
}

std::optional<input_event> centred_walk_terminal::inside(input_event e) const {
  using kind = input_event::kind;
  const bool pointer = e.type != kind::key && e.type != kind::paste && e.type != kind::refused &&
                       e.type != kind::resize;
  if (!pointer) return e;
  const int column = e.column - left();
  const bool beside = column < 1 || column > screen_columns;
  // Other pointer events beside the screen pass on, moved to its nearest edge: with an offset of
  // 20, column 110 becomes 90 and then 80.
  if (beside &&
      (e.type == kind::mouse_press || e.type == kind::other_button_press || e.type == kind::wheel))
    return std::nullopt;
  e.column = std::clamp(column, 1, screen_columns);
  return e;
}

}  // namespace quintavo
