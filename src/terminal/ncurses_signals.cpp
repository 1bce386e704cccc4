// SPDX-License-Identifier: GPL-3.0-or-later
// The backend's signals: INT, TERM and HUP for the read loop, stop and continue, and the
// fatal ones, whose handler puts the terminal back with what was prepared beforehand.
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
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
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (stopped_) return;
  // CAN first: it cancels a sequence that the signal may have cut in half.
  std::string reset = "\030";
  for (std::size_t i = steps_.size(); i-- > 0;) reset += steps_[i].reset;
  const std::size_t length = std::min(reset.size(), crash_reset.size());
  // A handler sees the bytes whole or not at all: the compiler keeps these stores in order.
  crash_reset_length = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  std::memcpy(crash_reset.data(), reset.data(), length);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  crash_reset_length = static_cast<std::sig_atomic_t>(length);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  session_on = 1;
}

void ncurses_backend::crash_reset_off() noexcept { session_on = 0; }

void ncurses_backend::install_handlers() {
  have_saved_termios = ::tcgetattr(STDIN_FILENO, &saved_termios) == 0;
  forget_stop();
  pending_stop = 0;
  pending_continue = 0;
  // Writes and reads carry on after a handler; poll and sleeps return early all the same.
  // A signal ignored at start stays ignored, as its caller wanted, but for SIGCONT.
  enum class if_ignored { left_ignored, handled };
  const auto install = [this](int number, void (*handler)(int), if_ignored ignored) {
    const auto push = ignored == if_ignored::left_ignored ? fatal_.push : fatal_.push_always;
    if (push(number, handler, SA_RESTART)) pushed_.push_back(number);
  };
  void (*const note)(int) = fatal_.note_stop != nullptr ? fatal_.note_stop : on_flag_signal;
  for (const int number : {SIGINT, SIGTERM, SIGHUP})
    install(number, note, if_ignored::left_ignored);
  install(SIGTSTP, on_stop_signal, if_ignored::left_ignored);
  install(SIGCONT, on_continue_signal, if_ignored::handled);
  fatal_first = fatal_.first;
  fatal_end = fatal_.end;
  // The program's fatal signals: every other signal that ends it, but KILL.
  for (const int number : fatal_.numbers)
    install(number, on_fatal_signal, if_ignored::left_ignored);
  handlers_installed_ = true;
}

void ncurses_backend::restore_handlers() {
  if (!handlers_installed_) return;
  session_on = 0;
  crash_reset_length = 0;
  for (std::size_t i = pushed_.size(); i-- > 0;) fatal_.pop(pushed_[i]);
  pushed_.clear();
  handlers_installed_ = false;
}

void ncurses_backend::service_stop() {
  if (done_) return;
  if (pending_stop != 0) {
    pending_stop = 0;
    undo_steps(undo_for::stop);
    // Stop as the default action would; carry on from here when continued.
    if (fatal_.push_always(SIGTSTP, SIG_DFL, 0)) {
      ::raise(SIGTSTP);
      fatal_.pop(SIGTSTP);
    }
    pending_continue = 0;
    redo_steps();
  } else if (pending_continue != 0) {
    // Stopped from outside, where nothing could be undone: the shell may have changed the
    // modes and written over the screen. In the background the undo itself stops at the modes
    // until the shell brings us back; that continue is served by the redo below.
    undo_steps(undo_for::stop);
    pending_continue = 0;
    redo_steps();
  }
}

int ncurses_backend::noted_stop() const noexcept {
  return fatal_.stop_pending != nullptr ? fatal_.stop_pending() : pending_signal;
}

void ncurses_backend::forget_stop() const noexcept {
  pending_signal = 0;
  if (fatal_.forget_stop != nullptr) fatal_.forget_stop();
}

void ncurses_backend::service_signals() {
  service_stop();
  if (const int s = noted_stop(); s != 0) {
    forget_stop();
    if (s == SIGINT) throw ctrl_break{};
    throw terminated_by_signal{s};
  }
}

}  // namespace quintavo::ncurses_detail
