// SPDX-License-Identifier: GPL-3.0-or-later
// The screen kit as the editor sees it: the grid, the terminal behind it, the console cursor
// and the field defaults chosen once at start-up.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "screen/cells.h"
#include "screen/terminal.h"

namespace quintavo {

struct field_defaults {
  std::uint8_t field_entered;
  std::uint8_t field_accepted;
  std::uint8_t label_normal_entered;
  std::uint8_t label_highlight_entered;
  std::uint8_t label_normal_accepted;
  std::uint8_t label_highlight_accepted;
  // The notice window's colours.
  bool monochrome;
};

field_defaults colour_field_defaults();
field_defaults monochrome_field_defaults();

class kit {
 public:
  // Picks the colour or monochrome defaults from the terminal, once.
  explicit kit(terminal& term);

  screen& grid() noexcept { return screen_; }
  const screen& grid() const noexcept { return screen_; }
  const field_defaults& defaults() const noexcept { return defaults_; }

  // Console cursor (1-based) and shape, shown on the terminal at the next wait.
  int cursor_column() const noexcept { return cursor_column_; }
  int cursor_row() const noexcept { return cursor_row_; }
  cursor_shape shape() const noexcept { return shape_; }
  void move_cursor(int column, int row);
  void set_cursor_shape(cursor_shape shape);

  // Console: clear in the console text attribute (cursor to 1,1); write at the cursor in the
  // console text attribute, wrapping at the right edge (CR and LF move the cursor; past the
  // last row the screen scrolls up); read one key press (mouse events are passed over, a
  // paste or a refused character gets one beep and is no answer).
  void clear_screen();
  void write(std::string_view text);
  int read_key();

  // Shows the grid and the cursor, then waits for the next event (keys and mouse). While the
  // window is smaller than the least the screen needs, it shows one line saying so instead and
  // takes no event but a resize (Ctrl-Break and a stop never come as events): every wait for
  // input has this gate once, and the grid comes back whole when the window is large enough.
  input_event wait_event();
  // The same, through the same gate, waiting at most `limit`: nullopt when nothing came, and
  // at once after a resize, so that a caller that fits its grid to the window does so.
  std::optional<input_event> wait_event_within(std::chrono::milliseconds limit);
  // Shows the grid and the cursor (or the line of a window too small), then pauses.
  void pause(std::chrono::milliseconds duration);
  void beep();
  // Before a save: a stop asked for meanwhile, a Ctrl-C typed ahead included, throws here.
  void look_for_stop() { term_.look_for_stop(); }

  // For a screen that uses the whole window (the walk keeps the grid it started with): the grid
  // takes the window's rows and columns when they are not the grid's and the window is large
  // enough. True when it did; the grid is then blank, to be drawn anew.
  bool fit_grid_to_window();
  // The next show draws every cell, whatever the terminal shows now.
  void repaint() { term_.repaint(); }
  // The terminal's clock, in milliseconds.
  long long now_ms() { return term_.now_ms(); }

  static constexpr int least_columns = screen_columns;
  static constexpr int least_rows = least_screen_rows;
  bool window_too_small() const noexcept {
    return window_columns_ < least_columns || window_rows_ < least_rows;
  }

 private:
  terminal& term_;
  screen screen_;
  field_defaults defaults_;
  void next_row();
  void present();
  screen too_small_screen() const;
  // A resize is kept, not given; nor is any event while the window is too small.
  bool passes_gate(const input_event& e);

  int cursor_column_ = 1;
  int cursor_row_ = 1;
  cursor_shape shape_ = cursor_shape::normal;
  bool shape_sent_ = false;
  cursor_shape sent_shape_ = cursor_shape::normal;
  // The window as the terminal last said; at start-up the terminal's size, and at least the
  // screen's.
  int window_columns_ = least_columns;
  int window_rows_ = least_rows;
};

}  // namespace quintavo
