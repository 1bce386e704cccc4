// SPDX-License-Identifier: GPL-3.0-or-later
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "screen/fatal.h"
#include "terminal/ncurses_backend.h"
#include "text/locale_encoding.h"
#include "text/locale_text.h"

namespace quintavo {

// In ncurses_type.cpp: whether terminfo has an entry for TERM.
bool terminfo_knows_terminal();

namespace ncurses_detail {
namespace {

// LINES or COLUMNS read as ncurses reads them (a whole number in C notation); 0: not usable.
int size_from_environment(const char* name) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return 0;
  errno = 0;
  char* end = nullptr;
  const long value = std::strtol(text, &end, 0);
  if (errno != 0 || *end != '\0' || value <= 0 || value > std::numeric_limits<int>::max()) return 0;
  return static_cast<int>(value);
}

}  // namespace

// The terminal's size as ncurses will take it: LINES/COLUMNS override the window size.
std::pair<int, int> terminal_size() {
  int columns = 0;
  int rows = 0;
  struct winsize size {};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 ||
      ::ioctl(STDIN_FILENO, TIOCGWINSZ, &size) == 0) {
    columns = size.ws_col;
    rows = size.ws_row;
  }
  if (const int v = size_from_environment("COLUMNS"); v > 0) columns = v;
  if (const int v = size_from_environment("LINES"); v > 0) rows = v;
  return {columns, rows};
}

namespace {

std::string too_small_message(int columns, int rows) {
  return "the terminal has " + std::to_string(columns) + " columns and " + std::to_string(rows) +
         " rows; it needs at least " + std::to_string(minimum_columns) + " columns and " +
         std::to_string(minimum_rows) + " rows";
}

std::string terminfo_strings(std::initializer_list<const char*> names) {
  std::string out;
  for (const char* name : names) append_terminfo(out, terminfo_string(name));
  return out;
}

}  // namespace

ncurses_backend::ncurses_backend(fatal_signal_handling fatal) : fatal_(std::move(fatal)) {
  if (!fatal_.numbers.empty() && fatal_.end == nullptr)
    throw std::invalid_argument("a fatal signal's handler needs a way to end the process");
  if (!::isatty(STDIN_FILENO) || !::isatty(STDOUT_FILENO))
    throw std::runtime_error("standard input and output must be a terminal");
  const auto [columns, rows] = terminal_size();
  if (columns < minimum_columns || rows < minimum_rows)
    throw terminal_too_small(too_small_message(columns, rows));

  try {
    install_handlers();
    push_step({.undo = [this] { restore_handlers(); }, .kept_while_stopped = true});
    set_up();
  } catch (...) {
    // Whatever was set up before the failure is undone, last first.
    undo_steps(undo_for::end);
    if (screen_ != nullptr) delscreen(screen_);
    screen_ = nullptr;
    done_ = true;
    throw;
  }
}

// Each part of the set-up is followed by its undo step, so that exit, a fatal signal, a stop
// and a failure half-way all undo exactly what was done, in the order below reversed.
void ncurses_backend::set_up() {
  set_up_screen();
  set_up_modes();
}

// ncurses' screen, the terminal's size, its input modes and what terminfo says it can do.
void ncurses_backend::set_up_screen() {
  utf8_ = locale_is_utf8();
  if (!utf8_) glyphs_ = locale_glyphs();

  screen_ = terminfo_knows_terminal() ? newterm(nullptr, stdout, stdin) : nullptr;
  if (screen_ == nullptr) {
    const char* term = std::getenv("TERM");
    throw unknown_terminal_type(term != nullptr ? std::optional<std::string>(term) : std::nullopt);
  }
  set_term(screen_);
  // endwin restores the modes ncurses found; refresh after it sets ours again.
  push_step({[] { refresh(); },
             [] {
               endwin();
               std::fflush(stdout);
             },
             terminfo_strings({"rmkx", "rmcup"})});
  if (COLS < minimum_columns || LINES < minimum_rows)
    throw terminal_too_small(too_small_message(COLS, LINES));
  rows_ = LINES;
  columns_ = COLS;

  raw();
  noecho();
  nonl();
  intrflush(stdscr, FALSE);
  // ncurses only writes: the input is read and decoded by us, so ncurses must never look at it
  // (keypad off, no typeahead check that would cut a refresh short).
  typeahead(-1);

  set_up_colours();
  set_up_keys();

  shape_set_ = terminfo_string("Ss");
  shape_reset_ = terminfo_string("Se");
  caps_ = {terminfo_string("cup"),  terminfo_string("hpa"),  terminfo_string("cuf"),
           terminfo_string("cuf1"), terminfo_string("cub1"), terminfo_string("cr"),
           terminfo_string("el"),   terminfo_string("ech"),  terminfo_string("clear")};
  if (caps_.cup == nullptr) throw std::runtime_error("the terminal cannot address the cursor");
  auto_margin_ = tigetflag("am") > 0;
  eat_newline_glitch_ = tigetflag("xenl") > 0;
  back_colour_erase_ = tigetflag("bce") > 0;
}

// The modes the editor turns on (keypad, mouse, Alt keys, cursor shape, bracketed paste), and
// ncurses' one refresh before the cells become ours.
void ncurses_backend::set_up_modes() {
  // The keypad sends what terminfo's key strings say (its application mode), as ncurses would
  // have asked with keypad on.
  if (const char* keypad_on = terminfo_string("smkx")) {
    const auto transmit = [this, keypad_on] { send_raw(keypad_on); };
    transmit();
    push_step(
        {transmit, [this] { send_raw(terminfo_string("rmkx")); }, terminfo_strings({"rmkx"})});
  }
  set_up_mouse();

  // ncurses' one refresh: its start-up output; from here on the cells are ours to send.
  refresh();
  push_step({[this] { repaint_all(); }, [this] { park_cursor(); }, terminfo_strings({"sgr0"})});

  // Alt keys as ESC + key, the old setting saved for the exit.
  const auto alt_keys_on = [this] { send_raw("\033[?1036s\033[?1036h"); };
  alt_keys_on();
  push_step({alt_keys_on, [this] { send_raw("\033[?1036r"); }, "\033[?1036r"});

  if (drag_mode_) {
    const auto drag_on = [this] { send_raw("\033[?1002h"); };
    drag_on();
    push_step({drag_on, [this] { send_raw("\033[?1002l"); }, "\033[?1002l"});
  }

  // Set by the editor later; put back as the terminal had it.
  push_step({[this] {
               if (shape_changed_) send_cursor_shape();
             },
             [this] {
               if (!shape_changed_) return;
               send_raw(shape_reset_ != nullptr ? shape_reset_ : "\033[0 q");
               curs_set(1);
               std::fflush(stdout);
             },
             (shape_reset_ != nullptr ? terminfo_bytes(shape_reset_) : std::string("\033[0 q")) +
                 terminfo_strings({"cnorm"})});

  const auto paste_on = [this] { send_raw("\033[?2004h"); };
  paste_on();
  push_step({paste_on, [this] { send_raw("\033[?2004l"); }, "\033[?2004l"});
}

void ncurses_backend::push_step(session_step step) {
  steps_.push_back(std::move(step));
  build_crash_reset();
}

void ncurses_backend::undo_steps(undo_for why) {
  const bool stopping = why == undo_for::stop;
  crash_reset_off();
  for (std::size_t i = steps_.size(); i-- > 0;) {
    const session_step& step = steps_[i];
    const bool undone_for_the_stop = stopped_ && !step.kept_while_stopped;
    if (undone_for_the_stop || (stopping && step.kept_while_stopped)) continue;
    try {
      if (step.undo) step.undo();
    } catch (...) {
      // The steps below still need undoing.
    }
  }
  if (stopping) {
    stopped_ = true;
  } else {
    steps_.clear();
    stopped_ = false;
  }
}

void ncurses_backend::redo_steps() {
  for (session_step& step : steps_)
    if (!step.kept_while_stopped && step.redo) step.redo();
  stopped_ = false;
  build_crash_reset();
}

void ncurses_backend::park_cursor() {
  flush();
  set_rendition({});
  move_to(LINES - 1, 0);
  write_out();
  mvcur(-1, -1, LINES - 1, 0);  // ncurses learns where the cursor is before it leaves
}

ncurses_backend::~ncurses_backend() {
  shutdown();
  if (screen_ != nullptr) delscreen(screen_);
}

void ncurses_backend::set_up_colours() {
  const char* no_colour = std::getenv("NO_COLOR");
  if ((no_colour != nullptr && *no_colour != '\0') || !has_colors()) return;
  start_color();
  use_default_colors();
  colour_ = COLORS >= 8;
  colours16_ = COLORS >= 16;
}

void ncurses_backend::shutdown() {
  if (done_) return;
  undo_steps(undo_for::end);
  done_ = true;
}

}  // namespace ncurses_detail

std::unique_ptr<ncurses_terminal> ncurses_terminal::open(const fatal_signal_handling& fatal) {
  return std::make_unique<ncurses_detail::ncurses_backend>(fatal);
}

ncurses_terminal::~ncurses_terminal() = default;

}  // namespace quintavo
