// SPDX-License-Identifier: GPL-3.0-or-later
// Fatal outcomes raised inside the screen kit; main turns them into output and exit status.
#pragma once

#include <stdexcept>
#include <string>

namespace quintavo {

// Ctrl-Break (Ctrl-C) while waiting for a key: "^C", exit status 255.
struct ctrl_break {};

// SIGTERM/SIGHUP arrived: the terminal is restored and the signal's usual status follows.
struct terminated_by_signal {
  int signal_number;
};

// A fatal error of the screen kit: its prefix, the message, exit status 0.
class screen_kit_error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr const char* screen_kit_error_prefix = "Screen kit error: ";

// The terminal is too small for the editor: a message on standard error, exit status 1.
class terminal_too_small : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace quintavo
