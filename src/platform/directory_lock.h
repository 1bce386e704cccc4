// The advisory lock our processes take on a run directory, one record at a time: flock on the
// directory itself, so that no lock file ever appears among the records.
#pragma once

#include <chrono>
#include <string_view>

#include "platform/unique_fd.h"

namespace quintavo {

// How long a lock is waited for. Anyone who may read the directory can hold it, so after this
// a writer saves and a reader reads without it.
inline constexpr std::chrono::milliseconds lock_wait_bound{2000};

enum class lock_mode { shared, exclusive };

enum class lock_state {
  held,
  waited_out,  // another process held it for the whole bound
  not_taken,   // the directory cannot be opened, or its file system refuses locks
};

// flock on an open file, waited for as the directory's lock is (lock_wait_bound at most); the
// lock lasts until the descriptor's last close.
lock_state lock_descriptor(int fd, lock_mode mode);

// Held from construction to destruction; never throws, never refuses for long.
class directory_lock {
 public:
  // Locks the directory that holds `record_name` (the current directory for a bare name).
  directory_lock(std::string_view record_name, lock_mode mode);
  ~directory_lock();
  directory_lock(const directory_lock&) = delete;
  directory_lock& operator=(const directory_lock&) = delete;

  lock_state state() const noexcept { return state_; }
  // True when the directory was open and has since been removed: no record of it can change
  // any more, and a save there fails as it would have.
  bool directory_removed() const;

 private:
  unique_fd fd_;
  lock_state state_ = lock_state::not_taken;
};

}  // namespace quintavo
