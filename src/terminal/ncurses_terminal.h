// SPDX-License-Identifier: GPL-3.0-or-later
// The terminal backend over ncursesw. This header includes no ncurses.
#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "screen/terminal.h"

namespace quintavo {

// TERM is not set, or names a terminal type that terminfo does not know.
class unknown_terminal_type : public std::runtime_error {
 public:
  // `term`: TERM's value, nullopt when it is not set.
  explicit unknown_terminal_type(std::optional<std::string> term)
      : std::runtime_error("unknown terminal type"), term_(std::move(term)) {}
  const std::optional<std::string>& term() const noexcept { return term_; }

 private:
  std::optional<std::string> term_;
};

// The signals that end the program, which the terminal catches while it is open: their
// handler runs `first`, puts the terminal back, then ends the process by the signal with
// `end`. Both must be async-signal-safe; `end` must not return. Every handler of the terminal
// is installed through the program's one chain of handlers: `push` (false, with nothing
// installed, for a signal ignored at start), `push_always` (even then) and `pop`, which gives
// back what was there before.
struct fatal_signal_handling {
  std::vector<int> numbers;
  void (*first)() noexcept = nullptr;
  void (*end)(int signal_number) noexcept = nullptr;
  bool (*push)(int signal_number, void (*handler)(int), int flags) = nullptr;
  bool (*push_always)(int signal_number, void (*handler)(int), int flags) = nullptr;
  void (*pop)(int signal_number) = nullptr;
  // INT, TERM and HUP: `note_stop` is their handler, `stop_pending` names the one noted (0:
  // none) and `forget_stop` forgets it once acted on, so that every part of the program sees
  // the same stop. Unset, the terminal keeps a note of its own.
  void (*note_stop)(int signal_number) noexcept = nullptr;
  int (*stop_pending)() noexcept = nullptr;
  void (*forget_stop)() noexcept = nullptr;
};

class ncurses_terminal : public terminal {
 public:
  // Sets up the terminal (signals, locale, raw mode, colours, mouse). Throws
  // terminal_too_small (before anything is drawn) when it has fewer than 80 columns or
  // 22 rows, and unknown_terminal_type (before anything is sent) for TERM.
  static std::unique_ptr<ncurses_terminal> open(const fatal_signal_handling& fatal);
  ~ncurses_terminal() override;  // shuts down if not done yet
  ncurses_terminal(const ncurses_terminal&) = delete;
  ncurses_terminal& operator=(const ncurses_terminal&) = delete;

  // Restores every terminal mode; idempotent, safe on every path.
  virtual void shutdown() = 0;
  // Restores the terminal, then prints rows 1..last_row of `s` on the normal screen with
  // their colours (explicit SGR, reset before each newline), so the user still sees them.
  // An INT, TERM or HUP that came after the last wait for a key throws instead, as that wait
  // would have (ctrl_break, terminated_by_signal), before anything is restored.
  virtual void shutdown_leaving(const screen& s, int last_row) = 0;

 protected:
  ncurses_terminal() = default;
};

}  // namespace quintavo
