// SPDX-License-Identifier: GPL-3.0-or-later
// The advisory lock our processes take on a run directory, one record at a time: flock on the
// directory itself, so that no lock file ever appears among the records.
#pragma once

#include <string_view>

#include "platform/bounded_lock.h"
#include "platform/unique_fd.h"

namespace quintavo {

// Held from construction to destruction; never throws, never waits beyond the run's bound
// (bounded_lock.h).
class directory_lock {
 public:
  // Locks the directory that holds `record_name` (the current directory for a bare name,
  // through the held directory's descriptor where there is one: held_directory.h).
  // `wait` as lock_bounded's.
  directory_lock(std::string_view record_name, lock_mode mode,
                 lock_wait wait = lock_wait::within_budget);
  ~directory_lock();
  directory_lock(const directory_lock&) = delete;
  directory_lock& operator=(const directory_lock&) = delete;

  lock_state state() const noexcept { return state_; }
  // True when the directory was open and has since been removed: no record of it can change
  // any more, and a save there fails as it would have.
  bool directory_removed() const;

 private:
  unique_fd own_;  // none where the held directory's descriptor is locked
  int fd_ = -1;
  lock_state state_ = lock_state::not_taken;
};

}  // namespace quintavo
