// INT, TERM and HUP noted instead of ending the process at once, for a flow that must stop in
// order: between two saves, at a question, after the user's editor; then it ends by the signal.
#pragma once

namespace quintavo {

// For its scope INT, TERM and HUP (those not ignored at start) only note their signal and cut
// a blocking call short (EINTR, no restart). Not nested.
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

// The first signal noted so far, or 0. Async-signal-safe.
int pending_stop() noexcept;

// "INT", "TERM", "HUP", else "a signal".
const char* stop_name(int signal_number) noexcept;

}  // namespace quintavo
