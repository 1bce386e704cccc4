// SPDX-License-Identifier: GPL-3.0-or-later
// An advisory flock that only ever delays. Anyone who may read a file can hold its lock, so the
// waits of a run add up against one budget of lock_wait_bound, readers and writers, records and
// the run directory alike: once it is spent the run takes only the locks that are free. The
// screens, which run for hours, renew it for the work of each key and for each batch. A wait
// that passes a quarter of a second, the budget's end, and a file system that takes no lock
// are each said once (run_notes.h).
#pragma once

#include <chrono>

namespace quintavo {

inline constexpr std::chrono::milliseconds lock_wait_bound{2000};
inline constexpr std::chrono::milliseconds lock_wait_said_after{250};

enum class lock_mode { shared, exclusive };

// Whose lock is waited for: the words said about a wait name it.
enum class lock_target { run_directory, record };

enum class lock_state {
  held,
  waited_out,  // another process held it and the wait budget is spent, in this wait or before
  busy,        // another process held it and the caller waits for no lock (lock_wait::none)
  not_taken,   // the file cannot be opened, or its file system refuses locks
};

// Whether a lock held by another is waited for out of the budget, or not at all (a screen's
// refresh in the background, which reads the record again later), or out of the budget until a
// stop is asked for: only for a caller that then stops before it would use the lock, since every
// other goes on without it.
enum class lock_wait { within_budget, none, until_a_stop };

// Locks `fd` (flock), blocking until it is free, the budget is spent, or the file system
// refuses (ENOLCK, EOPNOTSUPP, EBADF where an exclusive lock needs a descriptor open for
// writing, as on NFS). A lock that is free is always taken. The time waited is taken from the
// budget. A wait lets held signals through (signals.h): it is never begun while a save is half
// done. With lock_wait::until_a_stop, a stop pending (pending_stop_signal: INT, TERM or HUP
// noted, or kept held by stops_kept_held) ends a wait at once, as waited_out with the budget and
// its words left as they were, for the caller to stop before its next record.
lock_state lock_bounded(int fd, lock_mode mode, lock_target target,
                        lock_wait wait = lock_wait::within_budget);

// Whether the budget is spent: no held lock is waited for until it is renewed.
bool lock_bound_spent() noexcept;

// What is left of the budget.
std::chrono::milliseconds lock_wait_left() noexcept;

// The whole bound again, for the work one key of a screen starts or for one batch.
void renew_lock_wait_budget() noexcept;

}  // namespace quintavo
