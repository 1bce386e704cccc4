// SPDX-License-Identifier: GPL-3.0-or-later
// Signals as a process of ours meets them: which ones end it, ending by one, holding them back,
// and the one chain of handlers every part of the program installs its own through.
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
// them (SEGV, BUS, ILL, FPE, TRAP, SYS), which must not be. Scopes nest (in the one thread that
// uses them): only the outermost holds and lets go, so a hold inside another costs no call.
class held_signals {
 public:
  held_signals() noexcept;
  ~held_signals();
  held_signals(const held_signals&) = delete;
  held_signals& operator=(const held_signals&) = delete;
};

// Inside held signals, lets them through for its scope, as before the outermost hold: for a wait
// that may be long (a lock another process holds), only where nothing is half done, so that a
// signal then ends the process as it would between two saves. Nothing outside a hold.
class signals_let_through {
 public:
  signals_let_through() noexcept;
  ~signals_let_through();
  signals_let_through(const signals_let_through&) = delete;
  signals_let_through& operator=(const signals_let_through&) = delete;

 private:
  sigset_t held_;
  bool let_through_ = false;
};

// For its scope, a let-through keeps INT, TERM and HUP held all the same: for a loop of saves
// that looks for a stop before each save itself (pending_stop_signal), whose handlers only set
// a flag that the loop would not see, so that a stop during a lock wait still ends it there.
class stops_kept_held {
 public:
  stops_kept_held() noexcept;
  ~stops_kept_held();
  stops_kept_held(const stops_kept_held&) = delete;
  stops_kept_held& operator=(const stops_kept_held&) = delete;
};

// A stop asked for and not yet acted on: INT, TERM or HUP noted by note_stop_signal, or held
// back by held_signals and waiting. Its number, 0 when there is none; what every save and every
// key taken looks at first.
int pending_stop_signal() noexcept;
// A handler for INT, TERM and HUP that only notes the signal for pending_stop_signal.
void note_stop_signal(int signal_number) noexcept;
// The noted stop is being acted on: pending_stop_signal no longer names it.
void forget_stop_signal() noexcept;

// The chain of handlers: each part that wants a signal pushes its handler above the one there
// and pops it when done, so the one below comes back whoever installed it. A signal the
// parent ignored when this process first pushed a handler for it (nohup, trap '' INT) stays
// ignored for every push that keeps it so; that is decided once per signal.
// Installs `handler` for `signal_number` with every signal held while it runs and `flags`
// (SA_RESTART, say) added; true when it did, and then one pop_signal_handler undoes it. False,
// with nothing installed, for a signal ignored at start.
bool push_signal_handler(int signal_number, void (*handler)(int), int flags = 0);
// As push_signal_handler, but also over a signal ignored at start: for the signals the program
// sends itself (a timer) or must see whatever the parent chose (a continue).
bool push_signal_handler_always(int signal_number, void (*handler)(int), int flags = 0);
// Gives `signal_number` back the action it had before the last push that gave true.
void pop_signal_handler(int signal_number);
// Ignores `signal_number` from here on as if the parent had left it ignored, so every later
// push_signal_handler for it leaves it so. For a signal not pushed yet.
void ignore_signal_from_now(int signal_number) noexcept;

}  // namespace quintavo
