#include "platform/bounded_lock.h"

#include <sys/file.h>
#include <sys/time.h>

#include <cerrno>
#include <csignal>
#include <ctime>

#include "platform/run_notes.h"
#include "platform/signals.h"

namespace quintavo {

namespace {

using steady = std::chrono::steady_clock;

bool bound_spent = false;

// A tick of the wait's timer only cuts the blocking flock short.
extern "C" void on_wait_tick(int) {}

// For its scope SIGALRM comes every `tick` after `first`, without SA_RESTART, so that a flock
// blocked meanwhile returns EINTR. Periodic: a tick that lands just before the flock begins
// is made good by the next one.
class wait_timer {
 public:
  wait_timer(std::chrono::microseconds first, std::chrono::microseconds tick) {
    pushed_ = push_signal_handler_always(SIGALRM, on_wait_tick);
    itimerval timer{};
    timer.it_value = to_timeval(first);
    timer.it_interval = to_timeval(tick);
    armed_ = pushed_ && ::setitimer(ITIMER_REAL, &timer, nullptr) == 0;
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

 private:
  static timeval to_timeval(std::chrono::microseconds span) {
    return {static_cast<time_t>(span.count() / 1000000),
            static_cast<suseconds_t>(span.count() % 1000000)};
  }
  bool pushed_ = false;
  bool armed_ = false;
};

lock_state refused() {
  note_once(run_note::no_lock);
  return lock_state::not_taken;
}

lock_state waited_out(lock_target target) {
  bound_spent = true;
  note_once(target == lock_target::record ? run_note::record_lock_waited_out
                                          : run_note::lock_waited_out);
  return lock_state::waited_out;
}

}  // namespace

bool lock_bound_spent() noexcept { return bound_spent; }

lock_state lock_bounded(int fd, lock_mode mode, lock_target target) {
  const int operation = mode == lock_mode::shared ? LOCK_SH : LOCK_EX;
  for (;;) {
    if (::flock(fd, operation | LOCK_NB) == 0) return lock_state::held;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return refused();
    break;
  }
  if (bound_spent) return lock_state::waited_out;
  // No save is half done at a wait: a signal held meanwhile may end the run, and the timer's
  // ticks must come.
  const signals_let_through waiting;
  const steady::time_point start = steady::now();
  const wait_timer timer(lock_wait_said_after, std::chrono::milliseconds(125));
  // Without a timer a blocking flock could wait for ever: each step is a try, then.
  const int wait_operation = timer.armed() ? operation : operation | LOCK_NB;
  for (;;) {
    if (::flock(fd, wait_operation) == 0) return lock_state::held;
    if (errno != EINTR && errno != EWOULDBLOCK) return refused();
    const steady::duration waited = steady::now() - start;
    if (waited >= lock_wait_bound) return waited_out(target);
    if (waited >= lock_wait_said_after)
      note_once(target == lock_target::record ? run_note::waiting_for_record_lock
                                              : run_note::waiting_for_lock);
    if (!timer.armed()) {
      const timespec pause{0, 10L * 1000 * 1000};
      ::nanosleep(&pause, nullptr);
    }
  }
}

}  // namespace quintavo
