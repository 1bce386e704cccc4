// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/directory_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/held_directory.h"
#include "platform/path_parts.h"
#include "platform/run_notes.h"

namespace quintavo {

directory_lock::directory_lock(std::string_view record_name, lock_mode mode, lock_wait wait) {
  const std::string directory = split_path(record_name).directory;
  if (const held_directory* held = held_directory::current(); held && directory.empty()) {
    fd_ = held->fd();
  } else {
    own_.reset(
        ::open(directory_argument(directory), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY));
    fd_ = own_.get();
  }
  if (fd_ < 0) {
    // A directory that is not there fails the save itself; one we may not read goes unlocked.
    if (errno != ENOENT && errno != ENOTDIR) note_once(run_note::no_lock);
    return;
  }
  state_ = lock_bounded(fd_, mode, lock_target::run_directory, wait);
}

// Closing a descriptor of our own releases the lock; a held one is let go of by name.
directory_lock::~directory_lock() {
  if (!own_ && fd_ >= 0 && state_ == lock_state::held) (void)::flock(fd_, LOCK_UN);
}

bool directory_lock::directory_removed() const {
  struct stat st;
  return fd_ >= 0 && ::fstat(fd_, &st) == 0 && st.st_nlink == 0;
}

}  // namespace quintavo
