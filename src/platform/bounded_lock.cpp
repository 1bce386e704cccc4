// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/bounded_lock.h"

#include <sys/file.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <ctime>

#include "platform/run_notes.h"
#include "platform/signals.h"

namespace quintavo {

namespace {

using steady = std::chrono::steady_clock;

// How often a wait looks again: one a stop ends (lock_wait::until_a_stop) often enough that a
// stop held back meanwhile (stops_kept_held), which cuts no flock short itself, is met within a
// tick; any other only as often as what is said of it needs.
constexpr std::chrono::milliseconds stop_tick{25};
constexpr std::chrono::milliseconds wait_tick{125};

constexpr steady::rep whole_budget =
    std::chrono::duration_cast<steady::duration>(lock_wait_bound).count();
// What the waits may still take until the budget is renewed, in the clock's ticks.
steady::rep budget_left = whole_budget;

// A tick of the wait's timer only cuts the blocking flock short.
extern "C" void on_wait_tick(int) {}

// For its scope SIGALRM comes every `tick` after `first`, without SA_RESTART, so that a flock
// blocked meanwhile returns EINTR. Periodic: a tick that lands just before the flock begins
// is made good by the next one.
class wait_timer {
 public:
  wait_timer(std::chrono::microseconds first, std::chrono::microseconds tick) : tick_(tick) {
    pushed_ = push_signal_handler_always(SIGALRM, on_wait_tick);
    armed_ = pushed_ && arm(first);
  }
  ~wait_timer() {
    if (armed_) {
      const itimerval off{};
      (void)::setitimer(ITIMER_REAL, &off, nullptr);
    }
    if (pushed_) pop_signal_handler(SIGALRM);
  }
  wait_timer(const wait_timer&) = delete;
  wait_timer& operator=(const wait_timer&) = delete;
  bool armed() const noexcept { return armed_; }
  std::chrono::microseconds tick() const noexcept { return tick_; }
  // The next tick after `span`, sooner than the period's own: where the budget ends.
  void next_after(std::chrono::microseconds span) {
    if (armed_) (void)arm(std::max(span, std::chrono::microseconds(1)));
  }

 private:
  bool arm(std::chrono::microseconds first) const {
    itimerval timer{};
    timer.it_value = to_timeval(first);
    timer.it_interval = to_timeval(tick_);
    return ::setitimer(ITIMER_REAL, &timer, nullptr) == 0;
  }
  static timeval to_timeval(std::chrono::microseconds span) {
    return {static_cast<time_t>(span.count() / 1000000),
            static_cast<suseconds_t>(span.count() % 1000000)};
  }
  std::chrono::microseconds tick_;
  bool pushed_ = false;
  bool armed_ = false;
};

lock_state refused() {
  note_once(run_note::no_lock);
  return lock_state::not_taken;
}

lock_state waited_out() {
  budget_left = 0;
  note_once(run_note::locks_waited_out);
  return lock_state::waited_out;
}

// Takes the time a wait took from the budget, however the wait ends.
class spending {
 public:
  spending() = default;
  ~spending() { budget_left -= std::min(budget_left, (steady::now() - start_).count()); }
  spending(const spending&) = delete;
  spending& operator=(const spending&) = delete;
  steady::duration waited() const { return steady::now() - start_; }

 private:
  steady::time_point start_ = steady::now();
};

}  // namespace

bool lock_bound_spent() noexcept { return budget_left <= 0; }

std::chrono::milliseconds lock_wait_left() noexcept {
  return std::chrono::duration_cast<std::chrono::milliseconds>(steady::duration(budget_left));
}

void renew_lock_wait_budget() noexcept { budget_left = whole_budget; }

lock_state lock_bounded(int fd, lock_mode mode, lock_target target, lock_wait wait) {
  const int operation = mode == lock_mode::shared ? LOCK_SH : LOCK_EX;
  for (;;) {
    if (::flock(fd, operation | LOCK_NB) == 0) return lock_state::held;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return refused();
    break;
  }
  if (wait == lock_wait::none) return lock_state::busy;
  if (lock_bound_spent()) return waited_out();
  // No save is half done at a wait: a signal held meanwhile may end the run, and the timer's
  // ticks must come.
  const signals_let_through waiting;
  const spending spent;
  const steady::duration left(budget_left);
  const bool stops = wait == lock_wait::until_a_stop;
  // The first tick where the wait is said, or a stop's; never past the budget's end.
  wait_timer timer(std::chrono::duration_cast<std::chrono::microseconds>(std::min<steady::duration>(
                       stops ? stop_tick : lock_wait_said_after,
                       std::max<steady::duration>(left, std::chrono::milliseconds(1)))),
                   stops ? stop_tick : wait_tick);
  // Without a timer a blocking flock could wait for ever: each step is a try, then.
  const int wait_operation = timer.armed() ? operation : operation | LOCK_NB;
  for (;;) {
    if (::flock(fd, wait_operation) == 0) return lock_state::held;
    if (errno != EINTR && errno != EWOULDBLOCK) return refused();
    // A stop asked for meanwhile ends the wait now, for the caller to stop before its next
    // record: the bound is not what ran out, so nothing is said of it.
    if (wait == lock_wait::until_a_stop && pending_stop_signal() != 0)
      return lock_state::waited_out;
    const steady::duration waited = spent.waited();
    if (waited >= left) return waited_out();
    if (waited >= lock_wait_said_after)
      note_once(target == lock_target::record ? run_note::waiting_for_record_lock
                                              : run_note::waiting_for_lock);
    if (left - waited < timer.tick())
      timer.next_after(std::chrono::duration_cast<std::chrono::microseconds>(left - waited));
    if (!timer.armed()) {
      const timespec pause{0, 10L * 1000 * 1000};
      ::nanosleep(&pause, nullptr);
    }
  }
}

}  // namespace quintavo
