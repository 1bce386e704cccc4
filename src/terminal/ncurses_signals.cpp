// The backend's signals: INT, TERM and HUP for the read loop, stop and continue, and the
// fatal ones, whose handler puts the terminal back with what was prepared beforehand.
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstring>
#include <string>

#include "screen/fatal.h"
#include "terminal/ncurses_backend.h"

namespace quintavo::ncurses_detail {

namespace {

// Kept outside the object so that the signal handlers can reach them.
volatile std::sig_atomic_t pending_signal = 0;  // INT, TERM or HUP, for the read loop
volatile std::sig_atomic_t pending_stop = 0;
volatile std::sig_atomic_t pending_continue = 0;
// What a fatal signal's handler sends; empty while the session is undone (stopped, or gone).
std::array<char, 1024> crash_reset{};
volatile std::sig_atomic_t crash_reset_length = 0;
volatile std::sig_atomic_t session_on = 0;
struct termios saved_termios {};
bool have_saved_termios = false;
// The program's part of a fatal signal's handler, set before the handler is installed.
void (*fatal_first)() noexcept = nullptr;
void (*fatal_end)(int) noexcept = nullptr;

extern "C" void on_flag_signal(int signal_number) { pending_signal = signal_number; }
extern "C" void on_stop_signal(int) { pending_stop = 1; }
extern "C" void on_continue_signal(int) { pending_continue = 1; }

extern "C" void on_fatal_signal(int signal_number) {
  // Only async-signal-safe calls: what they need was prepared beforehand. The program's part
  // first (a file to remove): the terminal may not take the bytes.
  if (fatal_first != nullptr) fatal_first();
  if (session_on != 0) {
    write_fully(STDOUT_FILENO, crash_reset.data(), static_cast<std::size_t>(crash_reset_length));
    if (have_saved_termios) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_termios);
  }
  // Then end by the same signal, so that the parent sees the real cause.
  fatal_end(signal_number);
}

}  // namespace

void ncurses_backend::build_crash_reset() const {
  session_on = 0;
  if (stopped_) return;
  // CAN first: it cancels a sequence that the signal may have cut in half.
  std::string reset = "\030";
  for (std::size_t i = steps_.size(); i-- > 0;) reset += steps_[i].reset;
  const std::size_t length = std::min(reset.size(), crash_reset.size());
  crash_reset_length = 0;
  std::memcpy(crash_reset.data(), reset.data(), length);
  crash_reset_length = static_cast<std::sig_atomic_t>(length);
  session_on = 1;
}

void ncurses_backend::crash_reset_off() noexcept { session_on = 0; }

void ncurses_backend::install_handlers() {
  have_saved_termios = ::tcgetattr(STDIN_FILENO, &saved_termios) == 0;
  pending_signal = 0;
  pending_stop = 0;
  pending_continue = 0;
  const auto install = [this](int number, void (*handler)(int), bool unless_ignored) {
    struct sigaction old {};
    if (::sigaction(number, nullptr, &old) != 0) return;
    // What the parent ignored (nohup, trap '' INT) stays ignored.
    if (unless_ignored && (old.sa_flags & SA_SIGINFO) == 0 && old.sa_handler == SIG_IGN) return;
    struct sigaction action {};
    action.sa_handler = handler;
    sigfillset(&action.sa_mask);
    // Writes and reads carry on after the handler; poll and sleeps return early all the same.
    action.sa_flags = SA_RESTART;
    if (::sigaction(number, &action, nullptr) == 0) old_actions_.emplace_back(number, old);
  };
  for (const int number : {SIGINT, SIGTERM, SIGHUP}) install(number, on_flag_signal, true);
  install(SIGTSTP, on_stop_signal, true);
  install(SIGCONT, on_continue_signal, false);
  fatal_first = fatal_.first;
  fatal_end = fatal_.end;
  // The program's fatal signals: every other signal that ends it, but KILL.
  for (const int number : fatal_.numbers) install(number, on_fatal_signal, true);
  handlers_installed_ = true;
}

void ncurses_backend::restore_handlers() {
  if (!handlers_installed_) return;
  session_on = 0;
  crash_reset_length = 0;
  for (std::size_t i = old_actions_.size(); i-- > 0;)
    ::sigaction(old_actions_[i].first, &old_actions_[i].second, nullptr);
  old_actions_.clear();
  handlers_installed_ = false;
}

void ncurses_backend::service_stop() {
  if (done_) return;
  if (pending_stop != 0) {
    pending_stop = 0;
    undo_steps(true);
    // Stop as the default action would; carry on from here when continued.
    struct sigaction default_action {};
    struct sigaction ours {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    ::sigaction(SIGTSTP, &default_action, &ours);
    ::raise(SIGTSTP);
    ::sigaction(SIGTSTP, &ours, nullptr);
    pending_continue = 0;
    redo_steps();
  } else if (pending_continue != 0) {
    // Stopped from outside, where nothing could be undone: the shell may have changed the
    // modes and written over the screen. In the background the undo itself stops at the modes
    // until the shell brings us back; that continue is served by the redo below.
    undo_steps(true);
    pending_continue = 0;
    redo_steps();
  }
}

void ncurses_backend::service_signals() {
  service_stop();
  if (const int s = pending_signal; s != 0) {
    pending_signal = 0;
    if (s == SIGINT) throw ctrl_break{};
    throw terminated_by_signal{s};
  }
}

}  // namespace quintavo::ncurses_detail
