// SPDX-License-Identifier: GPL-3.0-or-later
// The walk's own 80-column screens (the edit window, its prompt and notices) in the middle of
// the browse screen's window, however wide: a terminal for a kit of the walk's size, shown and
// fed through the browse screen's kit.
#pragma once

#include "screen/kit.h"
#include "screen/terminal.h"

namespace quintavo {

class centred_walk_terminal final : public terminal {
 public:
  explicit centred_walk_terminal(kit& outer) : outer_(outer) {}

  int rows() const override { return outer_.grid().rows(); }
  int columns() const override { return screen_columns; }
  bool has_colour() const override { return !outer_.defaults().monochrome; }
  void show(const screen& s) override;
  void repaint() override { outer_.repaint(); }
  void place_cursor(int column, int row) override { outer_.move_cursor(column + left(), row); }
  void set_cursor_shape(cursor_shape shape) override { outer_.set_cursor_shape(shape); }
  void beep() override { outer_.beep(); }
  void pause(std::chrono::milliseconds duration) override { outer_.pause(duration); }
  input_event next_event() override;
  std::optional<input_event> next_event_within(std::chrono::milliseconds limit) override;
  void look_for_stop() override { outer_.look_for_stop(); }
  long long now_ms() override { return outer_.now_ms(); }

 private:
  // Columns left of the walk's screen.
  int left() const { return (outer_.grid().columns() - screen_columns) / 2; }
  // A pointer's column on the walk's screen; nullopt for a press or a turn beside it, which the
  // walk's screen would never have had.
  std::optional<input_event> inside(input_event e) const;

  kit& outer_;
};

}  // namespace quintavo
