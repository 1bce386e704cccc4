// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/terminal_scripted.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <utility>

#include "screen/fatal.h"
#include "terminal/key_decoder.h"

namespace quintavo {

// Plays a queue of scripted input to the code under test and records what that code does to the
// terminal. The push methods append entries, and the event methods take them from the front,
// moving a simulated clock by each entry's delay, so no real time passes. An entry is an event, a
// Ctrl-Break that is thrown as an exception, or an idle stretch. When the queue runs dry, on_empty
// may refill it before the shortage becomes an error.
scripted_terminal::scripted_terminal(int rows, bool colour, int columns)
    : rows_(rows), columns_(columns), colour_(colour) {}

void scripted_terminal::push_key(int code, long long delay_ms) {
  queue_.push_back({false, input_event::of_key(code), delay_ms});
}

void scripted_terminal::push_keys(std::string_view characters) {
  // Through unsigned char, so that bytes from 128 up give positive codes: 0x82 becomes 130, not a
  // negative number.
  for (char c : characters) push_key(static_cast<unsigned char>(c));
}

void scripted_terminal::push_click(int column, int row) {
  push_mouse({input_event::kind::mouse_press, 0, column, row, 0}, 1000);
  push_mouse({input_event::kind::mouse_release, 0, column, row, 0}, 100);
}

// With the clock at 0 and nothing else queued, the presses fall at 1000 and 1200 ms, the releases
// at 1100 and 1300.
void scripted_terminal::push_double_click(int column, int row) {
  push_click(column, row);
  push_mouse({input_event::kind::mouse_press, 0, column, row, 0}, 100);
  push_mouse({input_event::kind::mouse_release, 0, column, row, 0}, 100);
}

void scripted_terminal::push_mouse(input_event event, long long delay_ms) {
  queue_.push_back({false, std::move(event), delay_ms});
}

void scripted_terminal::push_ctrl_break() { queue_.push_back({true, {}, 0}); }

void scripted_terminal::push_idle(long long ms) { queue_.push_back({false, {}, ms, true}); }

void scripted_terminal::push_resize(int columns, int rows) {
  queue_.push_back({false, input_event::of_resize(columns, rows), 0});
}

void scripted_terminal::push_paste(std::string_view cp437_text, long long delay_ms) {
  queue_.push_back({false, input_event::of_paste(std::string(cp437_text)), delay_ms});
}

void scripted_terminal::push_bytes(std::string_view bytes) {
  // A new decoder for each call: a sequence split over two calls is not joined.
  key_decoder decoder;
  decoder.add(bytes, clock_ms_);
  decoder.timeout(clock_ms_ + 60'000);
  using kind = key_decoder::result::kind;
  while (auto r = decoder.next()) {
    switch (r->type) {
      case kind::ctrl_break: push_ctrl_break(); break;
      case kind::paste:
        queue_.push_back({false, input_event::of_paste(std::move(r->text), r->cut), 0});
        break;
      case kind::key: push_key(r->code); break;
      case kind::refused: queue_.push_back({false, input_event::refusal(), 0}); break;
      case kind::suspend:
      case kind::mouse: throw std::logic_error("scripted terminal: no suspend or mouse from bytes");
    }
  }
}

void scripted_terminal::show(const screen& s) {
  shown_ = s;
  ++shows_;
}

void scripted_terminal::place_cursor(int column, int row) {
  cursor_column_ = column;
  cursor_row_ = row;
}

void scripted_terminal::set_cursor_shape(cursor_shape shape) {
  shape_ = shape;
  shapes_.push_back(shape);
}

void scripted_terminal::beep() { ++beeps_; }

void scripted_terminal::pause(std::chrono::milliseconds duration) {
  // Records the pause and moves the clock without sleeping.
  pauses_.push_back(duration.count());
  clock_ms_ += duration.count();
}

scripted_terminal::scripted scripted_terminal::take_next() {
  if (queue_.empty() && on_empty) on_empty(*this);
  if (queue_.empty()) throw std::logic_error("scripted terminal: no more events");
  scripted next = std::move(queue_.front());
  queue_.pop_front();
  // The entry has already left the queue, so one Ctrl-Break throws once and the next call goes on
  // with what follows.
  if (next.ctrl_break) throw ctrl_break{};
  return next;
}

std::optional<input_event> scripted_terminal::next_event_within(std::chrono::milliseconds limit) {
  if (queue_.empty() && on_empty) on_empty(*this);
  // An event due exactly at the limit is still delivered. With a delay of 500 and waits of 200,
  // two calls return nothing and leave 300, then 100; the third delivers it, the clock 500 on in
  // all.
  if (!queue_.empty() && queue_.front().delay_ms > limit.count()) {
    clock_ms_ += limit.count();
    queue_.front().delay_ms -= limit.count();
    return std::nullopt;
  }
  // An idle stretch within the limit ends the wait early: the clock moves by what is left of the
  // stretch, not by the limit.
  if (!queue_.empty() && queue_.front().idle) {
    clock_ms_ += queue_.front().delay_ms;
    queue_.pop_front();
    return std::nullopt;
  }
  return next_event();
}

void scripted_terminal::look_for_stop() {
  if (std::any_of(queue_.begin(), queue_.end(), [](const scripted& s) { return s.ctrl_break; })) {
    queue_.clear();
    throw ctrl_break{};
  }
}

input_event scripted_terminal::next_event() {
  scripted next = take_next();
  // Idle time still counts: an idle of 300 and then a key delayed by 50 stamp the key 350 after
  // the starting clock. The stamp replaces any time the pushed event carried.
  while (next.idle) {
    clock_ms_ += next.delay_ms;
    next = take_next();
  }
  clock_ms_ += next.delay_ms;
  next.event.time_ms = clock_ms_;
  return next.event;
}

namespace {

// Maps the CP437 codes of some line, block and dot characters to UTF-8, for bytes outside
// printable ASCII.
const char* glyph(std::uint8_t ch) {
  switch (ch) {
    case 179: return "│";
    case 186: return "║";
    case 187: return "╗";
    case 188: return "╝";
    case 191: return "┐";
    case 192: return "└";
    case 196: return "─";
    case 200: return "╚";
    case 201: return "╔";
    case 205: return "═";
    case 217: return "┘";
    case 218: return "┌";
    case 220: return "▄";
    case 223: return "▀";
    case 250: return "·";
    case 254: return "■";
    default: return "?";
  }
}

}  // namespace

std::string snapshot(const screen& s, int first_row, int last_row) {
  std::string out;
  // Rows count from 1, and the range is clipped to the screen; a range wholly outside gives an
  // empty string.
  for (int row = std::max(first_row, 1); row <= std::min(last_row, s.rows()); ++row) {
    if (row < 10) out += ' ';
    out += std::to_string(row) + ' ';
    for (int column = 1; column <= s.columns(); ++column) {
      const std::uint8_t ch = s.at(column, row).ch;
      if (ch >= 32 && ch <= 126)
        out += static_cast<char>(ch);
      else
        out += glyph(ch);
    }
    // Three blanks match the row number's width up to row 99. The hex line takes two characters a
    // cell: column 5 has its character at offset 7 and its attribute at 11 and 12.
    out += "\n   ";
    for (int column = 1; column <= s.columns(); ++column) {
      const cell& c = s.at(column, row);
      char hex[4];
      if (c.console)
        std::snprintf(hex, sizeof hex, "..");
      else
        std::snprintf(hex, sizeof hex, "%02X", c.attr);
      out += hex;
    }
    out += '\n';
  }
  return out;
}

}  // namespace quintavo
