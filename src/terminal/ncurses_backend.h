// SPDX-License-Identifier: GPL-3.0-or-later
// Private to the ncurses backend: the one class behind ncurses_terminal, whose members are
// defined by job in ncurses_session.cpp (set-up and its stack of undo steps, shutdown),
// ncurses_signals.cpp (the handlers, stop and continue, the reset a fatal signal sends),
// ncurses_output.cpp (grid diff to terminfo strings) and ncurses_input.cpp (the terminal's
// bytes, read in large reads, through the key decoder to input events). ncurses only writes.
#pragma once

#include <array>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "terminal/key_decoder.h"
#include "terminal/ncurses_terminal.h"
#include "terminal/ncurses_write.h"
#include "text/locale_text.h"

// Last: curses.h defines macros with common names.
#include <curses.h>
// curses' macro of the same name would rewrite the key decoder's timeout().
#undef timeout

namespace quintavo::ncurses_detail {

inline constexpr int minimum_columns = screen_columns;
inline constexpr int minimum_rows = least_screen_rows;
// Input read ahead of the keys handed out, at most, per look and in events held: beyond it
// the rest waits in the terminal.
inline constexpr std::size_t most_input_taken = std::size_t{1} << 20;
inline constexpr std::size_t most_events_held = std::size_t{1} << 16;

// In ncurses_type.cpp: a terminfo string with its padding, byte by byte to `put`.
void terminfo_put(const char* sequence, int (*put)(int));

// The one way a terminfo string reaches the terminal: through terminfo_put to the end of `out`,
// so that its padding ("$<5>") is dropped on a terminal with flow control and becomes pad
// characters on one without, and is never sent as text. Null adds nothing.
void append_terminfo(std::string& out, const char* sequence);
inline std::string terminfo_bytes(const char* sequence) {
  std::string out;
  append_terminfo(out, sequence);
  return out;
}

inline const char* terminfo_string(const char* name) {
  char* value = tigetstr(name);
  // NOLINTNEXTLINE(performance-no-int-to-ptr): tigetstr's own mark for "not a string capability"
  if (value == nullptr || value == reinterpret_cast<char*>(-1) || *value == '\0') return nullptr;
  return value;
}

// In ncurses_session.cpp: columns and rows as ncurses takes them (LINES and COLUMNS override
// the window's size).
std::pair<int, int> terminal_size();

inline long long steady_now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

class ncurses_backend final : public ncurses_terminal {
 public:
  explicit ncurses_backend(fatal_signal_handling fatal);
  ~ncurses_backend() override;
  // One per terminal: a copy would undo the session twice.
  ncurses_backend(const ncurses_backend&) = delete;
  ncurses_backend& operator=(const ncurses_backend&) = delete;

  int rows() const override { return rows_; }
  int columns() const override { return columns_; }
  bool has_colour() const override { return colour_; }
  void show(const screen& s) override;
  void repaint() override { forget_shown(); }
  void place_cursor(int column, int row) override;
  void set_cursor_shape(cursor_shape shape) override;
  void beep() override;
  void pause(std::chrono::milliseconds duration) override;
  input_event next_event() override;
  std::optional<input_event> next_event_within(std::chrono::milliseconds limit) override;
  void look_for_stop() override;
  long long now_ms() override { return steady_now_ms(); }

  void shutdown() override;
  void shutdown_leaving(const screen& s, int last_row) override;

  // For the read loop. Handles a pending stop or continue, and throws ctrl_break or
  // terminated_by_signal for a pending INT, TERM or HUP.
  void service_signals();
  // For the read loop: end of file or a read error on the terminal. Ends as on a hangup.
  [[noreturn]] static void terminal_gone();
  // For reads that cannot tell end of file from a timeout: the terminal hung up or failed.
  static bool input_hung_up();

 private:
  // The read loop; with a deadline on the clock of now_ms, nullopt once it passed.
  std::optional<input_event> next_event_until(std::optional<long long> deadline);
  // One part of the session's set-up, undone last first on exit, stop and fatal signals, and
  // done again on resume.
  struct session_step {
    std::function<void()> redo = {};  // on resume
    std::function<void()> undo = {};
    std::string reset = {};  // what a fatal signal's handler sends instead of `undo`
    bool kept_while_stopped = false;
  };
  // How a cell is drawn: video attributes and colour pair.
  struct rendition {
    attr_t attrs = A_NORMAL;
    int pair = 0;
    friend bool operator==(const rendition&, const rendition&) = default;
  };
  // How a VGA attribute is drawn here: ANSI colours 0-15 (-1: none), bold and reverse.
  struct ansi_look {
    int foreground = -1;
    int background = -1;
    bool bold = false;
    bool reverse = false;
  };
  struct capabilities {
    const char* cup = nullptr;
    const char* hpa = nullptr;
    const char* cuf = nullptr;
    const char* cuf1 = nullptr;
    const char* cub1 = nullptr;
    const char* cr = nullptr;
    const char* el = nullptr;
    const char* ech = nullptr;
    const char* clear = nullptr;
  };

  // Output: the grid's changes, written by us through terminfo (ncurses' refresh would reset
  // the attributes after every update, tripling the cost of a typed character).
  void flush();
  void write_out();
  void send_raw(const char* sequence);
  rendition render(const cell& c, std::string& glyph);
  void set_rendition(const rendition& r);
  bool erasable(const cell& c, const rendition& r) const;
  void move_to(int row, int column);
  void put_glyph(int row, int column, const cell& c);
  void clear_for(const screen& s);
  ansi_look look_of(std::uint8_t attr) const;
  int colour_pair(int foreground, int background);
  void set_up_keys();
  void set_up_colours();
  void set_up();
  void set_up_screen();
  void set_up_modes();
  void push_step(session_step step);
  // For a stop the steps kept while stopped stay, to be redone; for the end every step goes.
  enum class undo_for { stop, end };
  void undo_steps(undo_for why);
  void redo_steps();
  void build_crash_reset() const;
  // A fatal signal sends nothing from here until the next build_crash_reset.
  static void crash_reset_off() noexcept;
  void install_handlers();
  void restore_handlers();
  void service_stop();
  // INT, TERM or HUP noted and not yet acted on (0: none), through the program's note if given.
  int noted_stop() const noexcept;
  void forget_stop() const noexcept;
  void send_cursor_shape();
  void park_cursor();
  bool read_input(int wait_ms);
  void take_pending_input();
  std::optional<input_event> event_of(key_decoder::result r);
  std::optional<input_event> mouse_event(const mouse_report& m);
  // Whether the window has a new size (then the next flush draws every cell).
  bool follow_resize();
  void set_up_mouse();
  void repaint_after_resize();
  void repaint_all();
  // The terminal's cells, cursor and rendition taken as unknown: the next flush draws every cell.
  void forget_shown();
  std::string sgr(const cell& c) const;

  SCREEN* screen_ = nullptr;
  bool done_ = false;
  int rows_ = 0;
  int columns_ = 0;
  bool utf8_ = true;
  locale_glyph_table glyphs_;  // outside UTF-8: the glyphs the locale's character set has
  bool colour_ = false;
  bool colours16_ = false;
  std::array<int, 256> pairs_{};  // 0: not yet allocated
  int next_pair_ = 1;
  const char* shape_set_ = nullptr;
  const char* shape_reset_ = nullptr;
  bool shape_changed_ = false;
  capabilities caps_;
  bool auto_margin_ = false;
  bool eat_newline_glitch_ = false;
  bool back_colour_erase_ = false;
  std::optional<screen> target_;  // as last given to show()
  std::optional<screen> shown_;   // as on the terminal
  std::string out_;
  int at_row_ = 0;  // the terminal's cursor, 0-based, when known
  int at_column_ = 0;
  bool cursor_known_ = false;
  rendition rendition_;
  bool rendition_known_ = false;
  bool repaint_all_ = true;
  bool dirty_ = false;
  int cursor_column_ = 1;
  int cursor_row_ = 1;
  key_decoder decoder_{0, 500};
  std::array<char, 65536> input_{};    // one read's bytes
  std::pair<int, int> window_size_{};  // columns and rows, as last seen
  bool drag_mode_ = false;
  bool button_down_ = false;
  int last_mouse_column_ = 0;
  int last_mouse_row_ = 0;
  std::vector<session_step> steps_;
  bool stopped_ = false;  // undone for a stop, not yet done again
  cursor_shape shape_ = cursor_shape::normal;
  fatal_signal_handling fatal_;
  std::vector<int> pushed_;  // signals whose handler this session pushed, in order
  bool handlers_installed_ = false;
};

}  // namespace quintavo::ncurses_detail
