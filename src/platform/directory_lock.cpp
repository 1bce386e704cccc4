#include "platform/directory_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/path_parts.h"
#include "platform/run_notes.h"

namespace quintavo {

directory_lock::directory_lock(std::string_view record_name, lock_mode mode) {
  const std::string directory = split_path(record_name).directory;
  fd_.reset(::open(directory_argument(directory), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY));
  if (!fd_) {
    // A directory that is not there fails the save itself; one we may not read goes unlocked.
    if (errno != ENOENT && errno != ENOTDIR) note_once(run_note::no_lock);
    return;
  }
  state_ = lock_bounded(fd_.get(), mode);
}

// Closing the only descriptor releases the lock.
directory_lock::~directory_lock() = default;

bool directory_lock::directory_removed() const {
  struct stat st;
  return fd_ && ::fstat(fd_.get(), &st) == 0 && st.st_nlink == 0;
}

}  // namespace quintavo
