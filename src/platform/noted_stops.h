// SPDX-License-Identifier: GPL-3.0-or-later
// INT, TERM and HUP noted instead of ending the process at once, for a flow that must stop in
// order: between two saves, at a question, after the user's editor; then it ends by the signal.
#pragma once

namespace quintavo {

// For its scope INT, TERM and HUP (those not ignored at start) only note their signal, for
// pending_stop_signal (signals.h), and cut a blocking call short (EINTR, no restart). Not
// nested.
class stops_noted {
 public:
  stops_noted();
  ~stops_noted();
  stops_noted(const stops_noted&) = delete;
  stops_noted& operator=(const stops_noted&) = delete;

 private:
  bool int_;
  bool term_;
  bool hup_;
};

// Waits until `fd` can be read (or is hung up) or `noted()` holds, with INT, TERM, HUP and CONT
// held everywhere but in the wait itself (ppoll), so that none that comes between looking and
// waiting is missed. False when `noted()` holds.
bool wait_readable_unless(int fd, bool (*noted)());

// "INT", "TERM", "HUP", else "a signal".
const char* stop_name(int signal_number) noexcept;

}  // namespace quintavo
