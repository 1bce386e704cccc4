// SPDX-License-Identifier: GPL-3.0-or-later
// Tools for proving that outside text never reaches the terminal as a control sequence: a
// checker of the editor's raw output, a tmux pane that replays that output as a terminal would,
// and the expected picture of a pane.
#pragma once

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quintavo::e2e {

// The output's control sequences and control bytes with their digits folded to '#':
// "\x1b[12;40H" gives "\x1b[#;#H".
std::string shape_of(std::string_view sequence);

// The shapes of what terminfo gives (through tput) for every capability the terminal backend
// and ncurses' own set-up send on `term`, plus the backend's fixed sequences.
std::set<std::string> backend_shapes(const std::string& term);

// Every place in `output` where a terminal would do something the backend never asks for: an
// ESC that does not begin a complete sequence of an allowed shape (OSC, DCS, APC and the like
// are never allowed), a C0 control or DEL outside those shapes, and, when `utf8`, a C1 control
// (U+0080-U+009F) or a byte that is not well-formed UTF-8; without `utf8` any byte above 127.
// Each finding names its offset and shows the bytes around it made visible.
std::vector<std::string> unexpected_controls(std::string_view output,
                                             const std::set<std::string>& shapes, bool utf8);

// The pieces of `payload` that would act on a terminal (from each control byte on, eight bytes
// or the last eight) that occur in `output`.
std::vector<std::string> leaked_pieces(std::string_view output, std::string_view payload);

// A tmux pane that shows a growing file as a terminal shows what is written to it.
class replay_pane {
 public:
  explicit replay_pane(const std::filesystem::path& feed, int rows = 25);
  ~replay_pane();
  replay_pane(const replay_pane&) = delete;
  replay_pane& operator=(const replay_pane&) = delete;

  // The visible rows, trailing blanks dropped, always `rows` of them.
  std::vector<std::string> rows();
  // The whole pane as text, rows that wrapped joined again.
  std::string text();
  // The pane's title, which OSC 0 and 2 would set.
  std::string title();
  // tmux's paste buffers, which OSC 52 would fill (set-clipboard is on).
  std::string buffers();

 private:
  std::string tmux(const std::string& arguments);
  std::string socket_;
  int rows_;
};

// What a pane should show: 80 columns of code points, written like the screen kit writes.
class picture {
 public:
  explicit picture(int rows = 25);
  // From (column, row), going on at column 1 of the next row past column 80.
  picture& put(int column, int row, std::u32string_view text);
  // As replay_pane::rows() gives them.
  std::vector<std::string> rows() const;

 private:
  std::vector<std::u32string> cells_;
};

std::string utf8_of(std::u32string_view text);

// Rows side by side, numbered, for a failure message.
std::string show_rows(const std::vector<std::string>& rows);

}  // namespace quintavo::e2e
