/*
 * Takes over the terminal for a full-screen ncurses session and gives it back on normal exit, on
 * failed start-up and on a crash. The constructor checks the terminal, saves its modes, installs
 * signal handlers, starts ncurses and turns on the extra key, mouse and paste modes; shutdown()
 * undoes this. Handlers share file-level state with the object: one kind only records a signal
 * number for take_pending_signal(), the other writes a reset string prepared in advance. That
 * string must be built after the terminfo lookups it draws on.
 */
#include <langinfo.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "screen/fatal.h"
#include "screen/terminal_ncurses_backend.h"

namespace quintavo {

// In terminal_ncurses_type.cpp: whether terminfo has an entry for TERM.
bool terminfo_knows_terminal();

namespace ncurses_detail {
namespace {

// Kept outside the object so that the signal handlers can reach them.
volatile std::sig_atomic_t pending_signal = 0;
// A fixed buffer, since a handler must not allocate; it holds no terminator, so the length alone
// says how much is valid, and 0 means nothing to send.
std::array<char, 512> crash_reset{};
std::size_t crash_reset_length = 0;
struct termios saved_termios {};
// Stays false if tcgetattr fails, which keeps the crash handler from applying zeroed settings.
bool have_saved_termios = false;

extern "C" void on_flag_signal(int signal_number) { pending_signal = signal_number; }

extern "C" void on_crash_signal(int signal_number) {
  // Only async-signal-safe calls: the reset string was built beforehand.
  if (crash_reset_length > 0) {
    const ssize_t ignored = ::write(STDOUT_FILENO, crash_reset.data(), crash_reset_length);
    (void)ignored;
  }
  if (have_saved_termios) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_termios);
  std::signal(signal_number, SIG_DFL);
  // The signal is blocked while its handler runs, so this one is delivered on return and ends the
  // process with the original signal as its cause.
  std::raise(signal_number);
}

// The terminal's size as ncurses will take it: LINES/COLUMNS override the window size.
std::pair<int, int> terminal_size() {
  int columns = 0;
  int rows = 0;
  struct winsize size {};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 || ::ioctl(STDIN_FILENO, TIOCGWINSZ, &size) == 0) {
    columns = size.ws_col;
    rows = size.ws_row;
  }
  // Each variable overrides its own dimension: an 80 by 24 window with COLUMNS=100 gives {100,
  // 24}. Text that atoi reads as 0 or less is ignored, and a size found nowhere stays 0.
  if (const char* v = std::getenv("COLUMNS"); v != nullptr && std::atoi(v) > 0) columns = std::atoi(v);
  if (const char* v = std::getenv("LINES"); v != nullptr && std::atoi(v) > 0) rows = std::atoi(v);
  return {columns, rows};
}

std::string too_small_message(int columns, int rows) {
  return "the terminal has " + std::to_string(columns) + " columns and " + std::to_string(rows) +
         " rows; it needs at least " + std::to_string(minimum_columns) + " columns and " +
         std::to_string(minimum_rows) + " rows";
}

}  // namespace

// Returns 0 when nothing is waiting. Signals are not queued: if two arrive between calls, only the
// later number is seen.
int take_pending_signal() {
  const int s = pending_signal;
  if (s != 0) pending_signal = 0;
  return s;
}

ncurses_backend::ncurses_backend() {
  if (!::isatty(STDIN_FILENO) || !::isatty(STDOUT_FILENO))
    throw std::runtime_error("standard input and output must be a terminal");
  // Checked before newterm, so a terminal that is too small is refused with its screen untouched.
  const auto [columns, rows] = terminal_size();
  if (columns < minimum_columns || rows < minimum_rows)
    throw terminal_too_small(too_small_message(columns, rows));

  // Must come before newterm, which changes the modes, and before the crash handler that relies on
  // them.
  have_saved_termios = ::tcgetattr(STDIN_FILENO, &saved_termios) == 0;
  install_handlers();
  // ncurses takes its character handling from the locale, so this has to precede newterm.
  std::setlocale(LC_CTYPE, "");
  utf8_ = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;

  screen_ = terminfo_knows_terminal() ? newterm(nullptr, stdout, stdin) : nullptr;
  // A throwing constructor never reaches the destructor, so each failure from here on must undo
  // its own steps.
  if (screen_ == nullptr) {
    restore_handlers();
    throw std::runtime_error("unknown terminal type");
  }
  set_term(screen_);
  // ncurses settles its own LINES and COLUMNS, which can differ from the size measured earlier, so
  // the limits are tested again.
  if (COLS < minimum_columns || LINES < minimum_rows) {
    const std::string message = too_small_message(COLS, LINES);
    endwin();
    delscreen(screen_);
    restore_handlers();
    throw terminal_too_small(message);
  }
  rows_ = LINES;

  raw();
  noecho();
  nonl();
  keypad(stdscr, TRUE);
  intrflush(stdscr, FALSE);
  if (std::getenv("ESCDELAY") == nullptr) set_escdelay(100);

  set_up_colours();
  set_up_keys();

  shape_set_ = terminfo_string("Ss");
  shape_reset_ = terminfo_string("Se");
  caps_ = {terminfo_string("cup"),  terminfo_string("hpa"), terminfo_string("cuf"),
           terminfo_string("cuf1"), terminfo_string("cub1"), terminfo_string("cr"),
           terminfo_string("el"),   terminfo_string("ech"), terminfo_string("clear")};
  if (caps_.cup == nullptr) {
    endwin();
    delscreen(screen_);
    restore_handlers();
    throw std::runtime_error("the terminal cannot address the cursor");
  }
  auto_margin_ = tigetflag("am") > 0;
  eat_newline_glitch_ = tigetflag("xenl") > 0;
  back_colour_erase_ = tigetflag("bce") > 0;

  // Zero turns off click detection, so presses and releases are reported without waiting.
  mouseinterval(0);
  mousemask(BUTTON1_PRESSED | BUTTON1_RELEASED | REPORT_MOUSE_POSITION, nullptr);
  // ncurses asks only for presses and releases; dragging needs motion while a button is held.
  drag_mode_ = terminfo_string("kmous") != nullptr;

  build_crash_reset();
  // ncurses' one refresh: its start-up output; from here on the cells are ours to send.
  refresh();
  // Alt keys as ESC + key, the old setting saved for the exit.
  send_raw("\033[?1036s\033[?1036h");
  if (drag_mode_) send_raw("\033[?1002h");
  // Pasted text bracketed, so that a paste is never taken for keys.
  send_raw("\033[?2004h");
}

ncurses_backend::~ncurses_backend() {
  shutdown();
  if (screen_ != nullptr) delscreen(screen_);
}

void ncurses_backend::set_up_colours() {
  const char* no_colour = std::getenv("NO_COLOR");
  // An empty NO_COLOR counts as unset. On this return the colour flags keep their initial values.
  if ((no_colour != nullptr && *no_colour != '\0') || !has_colors()) return;
  start_color();
  use_default_colors();
  // COLORS is only set by start_color(). With 8 colours just the first flag is true; with 256 both
  // are.
  colour_ = COLORS >= 8;
  colours16_ = COLORS >= 16;
}

void ncurses_backend::build_crash_reset() {
  std::string reset = "\033[?2004l\033[?1000l\033[?1002l\033[?1003l\033[?1006l\033[?1036r";
  reset += shape_reset_ != nullptr ? shape_reset_ : "\033[0 q";
  for (const char* name : {"sgr0", "cnorm", "rmkx", "rmcup"})
    if (const char* s = terminfo_string(name)) reset += s;
  // Anything beyond the 512 bytes of the buffer is cut off.
  crash_reset_length = std::min(reset.size(), crash_reset.size());
  std::memcpy(crash_reset.data(), reset.data(), crash_reset_length);
}

void ncurses_backend::install_handlers() {
  pending_signal = 0;
  struct sigaction flag {};
  flag.sa_handler = on_flag_signal;
  sigemptyset(&flag.sa_mask);
  flag.sa_flags = 0;  // no SA_RESTART: a wait is cut short
  for (std::size_t i = 0; i < flag_signals.size(); ++i)
    ::sigaction(flag_signals[i], &flag, &old_flag_actions_[i]);
  struct sigaction crash {};
  crash.sa_handler = on_crash_signal;
  sigemptyset(&crash.sa_mask);
  // The default action is back before the handler is entered, so it cannot be re-entered for the
  // same signal.
  crash.sa_flags = SA_RESETHAND;
  for (std::size_t i = 0; i < crash_signals.size(); ++i)
    ::sigaction(crash_signals[i], &crash, &old_crash_actions_[i]);
  handlers_installed_ = true;
}

// Safe to call twice: the flag makes a second call do nothing, so saved actions are put back once
// per install.
void ncurses_backend::restore_handlers() {
  if (!handlers_installed_) return;
  for (std::size_t i = 0; i < flag_signals.size(); ++i)
    ::sigaction(flag_signals[i], &old_flag_actions_[i], nullptr);
  for (std::size_t i = 0; i < crash_signals.size(); ++i)
    ::sigaction(crash_signals[i], &old_crash_actions_[i], nullptr);
  handlers_installed_ = false;
  crash_reset_length = 0;
}

// Runs once, whether called directly or from the destructor. Our own output goes out first, then
// the modes are switched off, and endwin() comes after both. The handlers are restored last, so a
// crash midway still resets the terminal.
void ncurses_backend::shutdown() {
  if (done_) return;
  flush();
  set_rendition({});
  move_to(LINES - 1, 0);
  write_out();
  mvcur(-1, -1, LINES - 1, 0);  // ncurses learns where the cursor is before it leaves
  if (drag_mode_) send_raw("\033[?1002l");
  mousemask(0, nullptr);
  if (shape_changed_) {
    send_raw(shape_reset_ != nullptr ? shape_reset_ : "\033[0 q");
    curs_set(1);
  }
  send_raw("\033[?2004l\033[?1036r");
  done_ = true;
  endwin();
  std::fflush(stdout);
  restore_handlers();
}

}  // namespace ncurses_detail

// Exceptions from the constructor pass through, so the caller gets either a fully started terminal
// or none.
std::unique_ptr<ncurses_terminal> ncurses_terminal::open() { return std::make_unique<ncurses_detail::ncurses_backend>(); }

ncurses_terminal::~ncurses_terminal() = default;

}  // namespace quintavo
