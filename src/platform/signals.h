// Signals as a process of ours meets them: which ones end it, ending by one, holding them back.
#pragma once

#include <csignal>
#include <vector>

namespace quintavo {

// Every signal whose default action ends the process, but INT, TERM and HUP, which a program
// may end in order, and KILL, which cannot be caught.
std::vector<int> fatal_signals();

// Ends the process by `signal_number` and its default action, so that the parent sees the real
// cause (a shell: status 128 + the number). Async-signal-safe.
[[noreturn]] void end_by_signal(int signal_number) noexcept;

// For its scope every signal that can wait is held back, and delivered when the scope ends: all
// but KILL and STOP, which cannot be held, and the faults reported at the instruction that made
// them (SEGV, BUS, ILL, FPE, TRAP, SYS), which must not be.
class held_signals {
 public:
  held_signals() noexcept;
  ~held_signals();
  held_signals(const held_signals&) = delete;
  held_signals& operator=(const held_signals&) = delete;

 private:
  sigset_t before_;
};

}  // namespace quintavo
