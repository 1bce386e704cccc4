// SPDX-License-Identifier: GPL-3.0-or-later
// The one seam between the screen kit and the outside: the ncurses backend in the program,
// the scripted terminal in tests.
#pragma once

#include <chrono>
#include <optional>

#include "screen/cells.h"
#include "screen/keys.h"

namespace quintavo {

enum class cursor_shape {
  normal,     // the terminal's own
  insert,     // lower half of the cell
  overwrite,  // two scan lines above the bottom: an underline
};

class terminal {
 public:
  virtual ~terminal() = default;

  // Rows and columns of the terminal at start-up (the walk's screens take 80 columns of them).
  virtual int rows() const = 0;
  virtual int columns() const = 0;
  // False when the terminal has no colours or NO_COLOR is set: the monochrome defaults apply.
  virtual bool has_colour() const = 0;

  // Brings the terminal in line with the grid; only changed cells need go out.
  virtual void show(const screen& s) = 0;
  // Forgets what the terminal shows: the next show draws every cell (what else wrote to the
  // terminal is gone then).
  virtual void repaint() = 0;
  virtual void place_cursor(int column, int row) = 0;
  virtual void set_cursor_shape(cursor_shape shape) = 0;
  virtual void beep() = 0;
  virtual void pause(std::chrono::milliseconds duration) = 0;
  // Waits for the next key or mouse event. Ctrl-C throws ctrl_break; a terminating signal
  // throws terminated_by_signal.
  virtual input_event next_event() = 0;
  // As next_event, waiting at most `limit`; nullopt when nothing came in that time (for a
  // screen that also watches something else).
  virtual std::optional<input_event> next_event_within(std::chrono::milliseconds limit) = 0;
  // Before a save: takes in what the terminal holds and throws as next_event would for a stop
  // asked for (a signal, a terminal gone, a Ctrl-C anywhere in the input not yet taken, which
  // drops the keys ahead of it); other input stays for the next events.
  virtual void look_for_stop() = 0;
  // Milliseconds on the terminal's clock (driven by tests in the scripted terminal).
  virtual long long now_ms() = 0;
};

}  // namespace quintavo
