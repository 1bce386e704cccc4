// SPDX-License-Identifier: GPL-3.0-or-later
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <unordered_map>

#include "terminal/ncurses_backend.h"
#include "text/cp437.h"
#include "text/glyphs.h"

namespace quintavo::ncurses_detail {

namespace {

// VGA colour numbers 0-7 as ANSI colour numbers.
constexpr std::array<int, 8> vga_to_ansi{0, 4, 2, 6, 1, 5, 3, 7};

std::string* output_target = nullptr;
int to_output(int c) {
  output_target->push_back(static_cast<char>(c));
  return c;
}

}  // namespace

void append_terminfo(std::string& out, const char* sequence) {
  if (sequence == nullptr) return;
  output_target = &out;
  terminfo_put(sequence, to_output);
}

// A terminfo string sent at once; ncurses' own output is flushed after each of its calls.
void ncurses_backend::send_raw(const char* sequence) {
  append_terminfo(out_, sequence);
  write_out();
}

ncurses_backend::ansi_look ncurses_backend::look_of(std::uint8_t attr) const {
  const int foreground = attr & 0x0F;
  const int background = (attr >> 4) & 0x0F;
  ansi_look look;
  if (!colour_) {
    look.reverse = (background & 0x07) != 0;
    look.bold = (foreground & 0x08) != 0;
  } else if (colours16_) {
    look.foreground = vga_to_ansi[foreground & 7] + (foreground & 8);
    look.background = vga_to_ansi[background & 7] + (background & 8);
  } else {
    // Eight colours: a bright foreground is bold, a bright background is lost.
    look.bold = (foreground & 0x08) != 0;
    look.foreground = vga_to_ansi[foreground & 7];
    look.background = vga_to_ansi[background & 7];
  }
  return look;
}

int ncurses_backend::colour_pair(int foreground, int background) {
  int& pair =
      pairs_[static_cast<std::size_t>(foreground) * 16 + static_cast<std::size_t>(background)];
  // Numbered by hand: alloc_pair takes a never-initialised pair for black on black.
  if (pair == 0 && next_pair_ < COLOR_PAIRS &&
      init_extended_pair(next_pair_, foreground, background) == OK)
    pair = next_pair_++;
  return pair;
}

ncurses_backend::rendition ncurses_backend::render(const cell& c, std::string& glyph) {
  rendition r;
  glyph.clear();
  if (utf8_) {
    append_glyph(glyph, c.ch);
  } else if (c.ch >= 32 && c.ch < 127) {
    glyph = static_cast<char>(c.ch);
  } else if (!glyphs_[c.ch].empty()) {
    glyph = glyphs_[c.ch];
  } else if (const char letter = cp437_acs_letter(c.ch); letter != 0) {
    const chtype acs = NCURSES_ACS(letter);
    glyph = static_cast<char>(acs & A_CHARTEXT);
    r.attrs |= static_cast<attr_t>(acs & A_ALTCHARSET);
  } else {
    glyph = cp437_ascii_fallback(c.ch);
  }
  if (c.console) return r;
  const ansi_look look = look_of(c.attr);
  if (look.reverse) r.attrs |= A_REVERSE;
  if (look.bold) r.attrs |= A_BOLD;
  if (look.foreground >= 0) r.pair = colour_pair(look.foreground, look.background);
  return r;
}

void ncurses_backend::set_rendition(const rendition& r) {
  if (rendition_known_ && r == rendition_) return;
  // vid_puts sends its strings through tputs as well, to the same writer.
  output_target = &out_;
  int pair = r.pair;
  vid_puts(r.attrs, 0, &pair, to_output);
  rendition_ = r;
  rendition_known_ = true;
}

// A blank that erasing can draw: the terminal erases in the current background only with bce.
bool ncurses_backend::erasable(const cell& c, const rendition& r) const {
  if (c.ch != ' ' && c.ch != 0) return false;
  if ((r.attrs & (A_REVERSE | A_ALTCHARSET)) != 0) return false;
  return r.pair == 0 || back_colour_erase_;
}

void ncurses_backend::move_to(int row, int column) {
  if (cursor_known_ && row == at_row_ && column == at_column_) return;
  // Every way of moving as the bytes that go out, padding dealt with, so the shortest wins.
  std::string best;
  if (caps_.cup != nullptr) best = terminfo_bytes(tiparm(caps_.cup, row, column));
  const auto consider = [&best](std::string candidate) {
    if (best.empty() || candidate.size() < best.size()) best = std::move(candidate);
  };
  if (cursor_known_ && row == at_row_) {
    if (caps_.hpa != nullptr) consider(terminfo_bytes(tiparm(caps_.hpa, column)));
    if (column > at_column_) {
      if (caps_.cuf != nullptr) consider(terminfo_bytes(tiparm(caps_.cuf, column - at_column_)));
      if (caps_.cuf1 != nullptr && column - at_column_ <= 4) {
        const std::string step = terminfo_bytes(caps_.cuf1);
        std::string steps;
        for (int i = at_column_; i < column; ++i) steps += step;
        consider(steps);
      }
    } else {
      if (column == 0 && caps_.cr != nullptr) consider(terminfo_bytes(caps_.cr));
      if (caps_.cub1 != nullptr && at_column_ - column <= 4) {
        const std::string step = terminfo_bytes(caps_.cub1);
        std::string steps;
        for (int i = column; i < at_column_; ++i) steps += step;
        consider(steps);
      }
    }
  }
  out_ += best;
  at_row_ = row;
  at_column_ = column;
  cursor_known_ = true;
}

void ncurses_backend::put_glyph(int row, int column, const cell& c) {
  // Without xenl, writing the last cell of the last row would scroll the screen.
  if (row == LINES - 1 && column == COLS - 1 && auto_margin_ && !eat_newline_glitch_) return;
  std::string glyph;
  const rendition r = render(c, glyph);
  move_to(row, column);
  set_rendition(r);
  out_ += glyph;
  if (++at_column_ >= COLS) cursor_known_ = false;  // a pending wrap: the position is uncertain
}

// Clears the terminal in the most frequent erasable blank of the grid and records it so.
void ncurses_backend::clear_for(const screen& s) {
  std::unordered_map<int, int> counts;
  cell best_cell{' ', console_text_attribute, true};
  int best_count = 0;
  std::string glyph;
  for (const cell& c : s.cells()) {
    if (!erasable(c, render(c, glyph))) continue;
    const int key = c.console ? -1 : c.attr;
    const int n = ++counts[key];
    if (n > best_count) {
      best_count = n;
      best_cell = {' ', c.attr, c.console};
    }
  }
  shown_ = screen(s.rows(), s.columns());
  if (caps_.clear == nullptr) {
    // No way to clear: every cell is sent.
    best_cell = {0, 0xFF, true};
  } else {
    set_rendition(render(best_cell, glyph));
    append_terminfo(out_, caps_.clear);
    at_row_ = 0;
    at_column_ = 0;
    cursor_known_ = true;
  }
  for (int row = 1; row <= s.rows(); ++row)
    for (int column = 1; column <= s.columns(); ++column) shown_->at(column, row) = best_cell;
}

void ncurses_backend::show(const screen& s) {
  if (done_) return;
  target_ = s;
  dirty_ = true;
}

void ncurses_backend::place_cursor(int column, int row) {
  cursor_column_ = column;
  cursor_row_ = row;
  dirty_ = true;
}

void ncurses_backend::flush() {
  if (done_ || !dirty_) return;
  dirty_ = false;
  if (target_) {
    const screen& s = *target_;
    if (repaint_all_ || !shown_ || shown_->rows() != s.rows() || shown_->columns() != s.columns())
      clear_for(s);
    repaint_all_ = false;
    const int last_row = std::min(s.rows(), LINES);
    const int last_column = std::min(s.columns(), COLS);
    std::string glyph;
    for (int row = 1; row <= last_row; ++row) {
      for (int column = 1; column <= last_column;) {
        const cell& c = s.at(column, row);
        if (shown_->at(column, row) == c) {
          ++column;
          continue;
        }
        const rendition r = render(c, glyph);
        int run = 1;
        while (column + run <= last_column && s.at(column + run, row) == c) ++run;
        const bool to_edge = column + run - 1 == COLS;
        if (erasable(c, r) && (to_edge ? caps_.el != nullptr : caps_.ech != nullptr && run >= 6)) {
          move_to(row - 1, column - 1);
          set_rendition(r);
          append_terminfo(out_, to_edge ? caps_.el : tiparm(caps_.ech, run));
          for (int i = 0; i < run; ++i) shown_->at(column + i, row) = c;
          column += run;
          continue;
        }
        put_glyph(row - 1, column - 1, c);
        shown_->at(column, row) = c;
        ++column;
      }
    }
  }
  move_to(std::clamp(cursor_row_ - 1, 0, LINES - 1), std::clamp(cursor_column_ - 1, 0, COLS - 1));
  write_out();
}

void ncurses_backend::write_out() {
  // Whatever ncurses left in stdio goes first.
  std::fflush(stdout);
  if (!out_.empty()) write_fully(STDOUT_FILENO, out_.data(), out_.size());
  out_.clear();
}

void ncurses_backend::set_cursor_shape(cursor_shape shape) {
  if (done_) return;
  flush();
  shape_ = shape;
  shape_changed_ = true;
  send_cursor_shape();
}

void ncurses_backend::send_cursor_shape() {
  if (shape_set_ != nullptr) {
    if (shape_ == cursor_shape::normal && shape_reset_ != nullptr)
      send_raw(shape_reset_);
    else
      send_raw(tparm(shape_set_, shape_ == cursor_shape::insert      ? 2
                                 : shape_ == cursor_shape::overwrite ? 4
                                                                     : 0));
  } else {
    curs_set(shape_ == cursor_shape::insert ? 2 : 1);
    std::fflush(stdout);
  }
}

void ncurses_backend::beep() {
  if (done_) return;
  flush();
  ::beep();
  std::fflush(stdout);
}

void ncurses_backend::pause(std::chrono::milliseconds duration) {
  if (done_) return;
  flush();
  // In slices, so that a stop asked for meanwhile is not held up.
  const long long end = steady_now_ms() + duration.count();
  for (long long left = duration.count(); left > 0; left = end - steady_now_ms()) {
    napms(static_cast<int>(std::min<long long>(left, 50)));
    service_stop();
  }
}

void ncurses_backend::repaint_after_resize() {
  // ncurses redraws its own (blank) window after a resize; let it, then the next flush draws
  // in full whatever the screen kit shows at the new size.
  refresh();
  forget_shown();
}

void ncurses_backend::repaint_all() {
  forget_shown();
  flush();
}

void ncurses_backend::forget_shown() {
  repaint_all_ = true;
  cursor_known_ = false;
  rendition_known_ = false;
  dirty_ = true;
}

std::string ncurses_backend::sgr(const cell& c) const {
  if (c.console) return "\033[0m";
  const ansi_look look = look_of(c.attr);
  std::string out = "\033[0";
  if (look.bold) out += ";1";
  if (look.reverse) out += ";7";
  if (look.foreground >= 0) {
    out += ";" + std::to_string((look.foreground & 8 ? 90 : 30) + (look.foreground & 7));
    out += ";" + std::to_string((look.background & 8 ? 100 : 40) + (look.background & 7));
  }
  return out + "m";
}

void ncurses_backend::shutdown_leaving(const screen& s, int last_row) {
  // INT, TERM or HUP after the last wait for a key, during the last save: they end it here.
  if (!done_) service_signals();
  shutdown();
  std::string out;
  for (int row = 1; row <= std::min(last_row, s.rows()); ++row) {
    int end = s.columns();
    while (end > 0 && s.at(end, row).console && s.at(end, row).ch == ' ') --end;
    std::string current;
    for (int column = 1; column <= end; ++column) {
      const cell& c = s.at(column, row);
      std::string attribute = sgr(c);
      if (attribute != current) {
        out += attribute;
        current = std::move(attribute);
      }
      if (utf8_) {
        append_glyph(out, c.ch);
      } else if (!glyphs_[c.ch].empty()) {
        out += glyphs_[c.ch];
      } else {
        out += cp437_ascii_fallback(c.ch);
      }
    }
    out += "\033[0m\n";
  }
  std::fputs(out.c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace quintavo::ncurses_detail
