// An advisory flock that only ever delays. Anyone who may read a file can hold its lock, so a
// run waits for one at most lock_wait_bound in all: once it has waited that long it goes on
// without the locks others hold for the rest of the run. A wait that passes a quarter of a
// second, the first wait out, and a file system that takes no lock are each said once
// (run_notes.h).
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
  waited_out,  // another process held it for the whole bound, in this wait or an earlier one
  not_taken,   // the file cannot be opened, or its file system refuses locks
};

// Locks `fd` (flock), blocking until it is free, the run's bound is spent, or the file system
// refuses (ENOLCK, EOPNOTSUPP, EBADF where an exclusive lock needs a descriptor open for
// writing, as on NFS). Once the bound is spent, a lock that is free is still taken, but none is
// waited for. A wait lets held signals through (signals.h): it is never begun while a save is
// half done.
lock_state lock_bounded(int fd, lock_mode mode, lock_target target);

// Whether this run has waited the whole bound already.
bool lock_bound_spent() noexcept;

}  // namespace quintavo
