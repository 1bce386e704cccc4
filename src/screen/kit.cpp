// SPDX-License-Identifier: GPL-3.0-or-later
#include "screen/kit.h"

#include <algorithm>
#include <string>
#include <utility>

namespace quintavo {

// Keeps the picture and the console cursor in memory and sends them to the terminal just before
// waiting or pausing, so changes to the grid or cursor stay unseen until then. Every wait shows
// the screen first, takes one event and passes it through one gate. The gate records each new
// window size and holds back other events while the window is too small. The grid itself keeps its
// old size until a caller asks for it to be fitted, and must then be drawn anew.
field_defaults colour_field_defaults() {
  return {.field_entered = 0x1F,
          .field_accepted = 0x30,
          .label_normal_entered = 0x4F,
          .label_highlight_entered = 0x4C,
          .label_normal_accepted = 0x4E,
          .label_highlight_accepted = 0x4C,
          .monochrome = false};
}

field_defaults monochrome_field_defaults() {
  return {.field_entered = 0x0F,
          .field_accepted = 0x07,
          .label_normal_entered = 0x0F,
          .label_highlight_entered = 0x0F,
          .label_normal_accepted = 0x07,
          .label_highlight_accepted = 0x0F,
          .monochrome = true};
}

kit::kit(terminal& term)
    : term_(term),
      screen_(term.rows()),
      defaults_(term.has_colour() ? colour_field_defaults() : monochrome_field_defaults()) {
  // Until something is drawn the terminal shows its own default colours.
  clear_to_console(screen_);
  // Raised to the least size, so the window counts as large enough at start-up and only a later
  // resize event can close the gate.
  window_rows_ = std::max(screen_.rows(), least_rows);
  window_columns_ = std::max(term.columns(), least_columns);
}

// Works from the size that passes_gate last recorded. The cursor is left where it was, perhaps
// outside the new grid; present and write clamp it.
bool kit::fit_grid_to_window() {
  if (window_too_small() ||
      (window_rows_ == screen_.rows() && window_columns_ == screen_.columns()))
    return false;
  screen_ = screen(window_rows_, window_columns_);
  clear_to_console(screen_);
  return true;
}

void kit::move_cursor(int column, int row) {
  cursor_column_ = column;
  cursor_row_ = row;
}

void kit::set_cursor_shape(cursor_shape shape) { shape_ = shape; }

void kit::clear_screen() {
  clear_to_console(screen_);
  move_cursor(1, 1);
}

void kit::next_row() {
  cursor_column_ = 1;
  if (cursor_row_ < screen_.rows()) {
    ++cursor_row_;
    return;
  }
  cursor_row_ = screen_.rows();
  // Rows are copied from the top down, so each is read before it is overwritten.
  for (int row = 1; row < screen_.rows(); ++row)
    for (int column = 1; column <= screen_.columns(); ++column)
      screen_.at(column, row) = screen_.at(column, row + 1);
  put_console_text(screen_, 1, screen_.rows(),
                   std::string(static_cast<std::size_t>(screen_.columns()), ' '));
}

void kit::write(std::string_view text) {
  // move_cursor stores any position unchecked, so it is brought onto the grid before cells are
  // written.
  cursor_column_ = std::clamp(cursor_column_, 1, screen_.columns());
  cursor_row_ = std::clamp(cursor_row_, 1, screen_.rows());
  for (char c : text) {
    if (c == '\r') {
      cursor_column_ = 1;
    } else if (c == '\n') {
      next_row();
    } else {
      put_console_text(screen_, cursor_column_, cursor_row_, std::string_view(&c, 1));
      // The wrap comes as soon as the last column is filled, not with the next character: writing
      // the bottom right cell scrolls the screen at once.
      if (++cursor_column_ > screen_.columns()) next_row();
    }
  }
}

int kit::read_key() {
  for (;;) {
    const input_event e = wait_event();
    if (e.type == input_event::kind::key) return e.key;
    // A paste is no answer, nor a refused character.
    if (e.type == input_event::kind::paste || e.type == input_event::kind::refused) beep();
  }
}

// The window's size, centred and cut to fit, in the colours of the grid's first cell.
screen kit::too_small_screen() const {
  // At least one cell each way, so that a reported size of 0 still gives a grid to write on.
  screen out(std::max(window_rows_, 1), std::max(window_columns_, 1));
  const cell& first = screen_.at(1, 1);
  const cell blank{' ', first.attr, first.console};
  for (int row = 1; row <= out.rows(); ++row)
    for (int column = 1; column <= out.columns(); ++column) out.at(column, row) = blank;
  std::string line = "The window is " + std::to_string(window_columns_) + "x" +
                     std::to_string(window_rows_) + ": it needs at least " +
                     std::to_string(least_columns) + "x" + std::to_string(least_rows);
  if (std::cmp_greater(line.size(), out.columns()))
    line.resize(static_cast<std::size_t>(out.columns()));
  // A line of 41 characters in 60 columns starts at (60 - 41) / 2 + 1 = 10.
  const int column = (out.columns() - static_cast<int>(line.size())) / 2 + 1;
  const int row = (out.rows() + 1) / 2;
  for (std::size_t i = 0; i < line.size(); ++i)
    out.at(column + static_cast<int>(i), row).ch = static_cast<std::uint8_t>(line[i]);
  return out;
}

void kit::present() {
  if (window_too_small()) {
    const screen line = too_small_screen();
    term_.show(line);
    term_.place_cursor(1, (line.rows() + 1) / 2);
    return;
  }
  term_.show(screen_);
  term_.place_cursor(std::clamp(cursor_column_, 1, screen_.columns()),
                     std::clamp(cursor_row_, 1, screen_.rows()));
  // The shape is sent only when it changes. shape_sent_ forces the first send, since sent_shape_
  // starts out equal to the normal shape.
  if (!shape_sent_ || sent_shape_ != shape_) {
    term_.set_cursor_shape(shape_);
    shape_sent_ = true;
    sent_shape_ = shape_;
  }
}

// The size is stored even while the window is too small; otherwise the gate could never open
// again.
bool kit::passes_gate(const input_event& e) {
  if (e.type == input_event::kind::resize) {
    window_columns_ = e.column;
    window_rows_ = e.row;
    return false;
  }
  return !window_too_small();
}

input_event kit::wait_event() {
  for (;;) {
    present();
    input_event e = term_.next_event();
    if (passes_gate(e)) return e;
  }
}

std::optional<input_event> kit::wait_event_within(std::chrono::milliseconds limit) {
  for (;;) {
    present();
    std::optional<input_event> e = term_.next_event_within(limit);
    if (!e || passes_gate(*e)) return e;
    // A resize that leaves the window too small goes round again and redraws the message at its
    // new size.
    if (e->type == input_event::kind::resize && !window_too_small()) return std::nullopt;
  }
}

void kit::pause(std::chrono::milliseconds duration) {
  present();
  term_.pause(duration);
}

void kit::beep() { term_.beep(); }

}  // namespace quintavo
