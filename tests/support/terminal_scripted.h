// SPDX-License-Identifier: GPL-3.0-or-later
// A terminal for tests: events come from a queue, time from a clock the test drives, and
// every beep, pause, cursor move and shape is recorded.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "screen/terminal.h"

namespace quintavo {

class scripted_terminal : public terminal {
 public:
  explicit scripted_terminal(int rows = 25, bool colour = true, int columns = screen_columns);

  // Script.
  // Every event may first advance the clock by delay_ms; it is stamped with the clock's time.
  void push_key(int code, long long delay_ms = 0);
  void push_keys(std::string_view characters);  // one key per byte
  // Press and release, 100 ms apart; the press comes a second after what went before, so
  // two clicks never pair up as a double click.
  void push_click(int column, int row);
  void push_double_click(int column, int row);  // press, release, press, release, 100 ms apart
  void push_mouse(input_event event, long long delay_ms = 0);
  void push_ctrl_break();
  // Nothing for `ms`: a wait with a time limit ends empty (next_event passes over it).
  void push_idle(long long ms);
  // The window's new size, as the backend reports it.
  void push_resize(int columns, int rows);
  // A paste as the backend delivers it: CP437 bytes, 0 for a character CP437 lacks.
  void push_paste(std::string_view cp437_text, long long delay_ms = 0);
  // Bytes as the terminal sends them in a UTF-8 locale, through the backend's key decoder
  // (bracketed pastes, escape sequences, UTF-8, invalid bytes). A character the code page
  // lacks is a refused character.
  void push_bytes(std::string_view bytes);
  std::size_t pending() const noexcept { return queue_.size(); }
  // Called when the queue is empty and a key is wanted; by default that throws
  // std::logic_error so a test that runs out of keys fails loudly.
  std::function<void(scripted_terminal&)> on_empty;

  // What happened.
  int beeps() const noexcept { return beeps_; }
  const std::vector<long long>& pauses_ms() const noexcept { return pauses_; }
  int cursor_column() const noexcept { return cursor_column_; }
  int cursor_row() const noexcept { return cursor_row_; }
  cursor_shape shape() const noexcept { return shape_; }
  // Every shape set, in order.
  const std::vector<cursor_shape>& shapes() const noexcept { return shapes_; }
  // The grid as last shown (empty before the first show).
  const std::optional<screen>& shown() const noexcept { return shown_; }
  int shows() const noexcept { return shows_; }
  void advance_clock(long long ms) { clock_ms_ += ms; }

  // terminal
  int rows() const override { return rows_; }
  int columns() const override { return columns_; }
  bool has_colour() const override { return colour_; }
  void show(const screen& s) override;
  void repaint() override { ++repaints_; }
  int repaints() const noexcept { return repaints_; }
  void place_cursor(int column, int row) override;
  void set_cursor_shape(cursor_shape shape) override;
  void beep() override;
  void pause(std::chrono::milliseconds duration) override;
  input_event next_event() override;
  // An event delayed longer than `limit` stays queued, the clock moved on by `limit`.
  std::optional<input_event> next_event_within(std::chrono::milliseconds limit) override;
  // A Ctrl-C anywhere in the queue throws, the queue dropped, as the backend's does.
  void look_for_stop() override;
  long long now_ms() override { return clock_ms_; }

 private:
  struct scripted {
    bool ctrl_break = false;
    input_event event;
    long long delay_ms = 0;  // clock advance before the event is delivered
    bool idle = false;       // no event: a wait with a time limit ends empty
  };
  int rows_;
  int columns_;
  bool colour_;
  int repaints_ = 0;
  std::deque<scripted> queue_;
  int beeps_ = 0;
  std::vector<long long> pauses_;
  int cursor_column_ = 1;
  int cursor_row_ = 1;
  cursor_shape shape_ = cursor_shape::normal;
  std::vector<cursor_shape> shapes_;
  scripted take_next();
  std::optional<screen> shown_;
  int shows_ = 0;
  long long clock_ms_ = 0;
};

// Text snapshot of a screen region: per row, one line of characters (CP437 bytes, shown as
// '?' above 126 unless mapped) and one line of attribute hex, two digits a cell, ".." for a
// cell in the console text attribute. For readable test failures.
std::string snapshot(const screen& s, int first_row, int last_row);

}  // namespace quintavo
