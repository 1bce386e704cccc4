// SPDX-License-Identifier: GPL-3.0-or-later
// Which process made something, told so that a later process given the same pid is not taken
// for it: the pid, the process's start time since boot, and the pid namespace the pid is of.
#pragma once

#include <cstdint>

namespace quintavo {

struct process_identity {
  std::uint64_t pid = 0;
  std::uint64_t start = 0;          // clock ticks after boot; 0 where /proc cannot tell
  std::uint64_t pid_namespace = 0;  // the inode of /proc/self/ns/pid; 0 where it cannot be told
  friend bool operator==(const process_identity&, const process_identity&) = default;
};

// This process, asked once.
const process_identity& own_process_identity();

// True only when `maker` is proved to have ended: of this pid namespace, with a start time
// known, and its pid now free or held by a process started at another time.
bool process_gone(const process_identity& maker);

}  // namespace quintavo
