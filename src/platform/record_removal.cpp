// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/record_removal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/failure.h"
#include "platform/file_attributes.h"
#include "platform/path_parts.h"
#include "platform/signals.h"
#include "platform/unique_fd.h"

namespace quintavo {

// Unlinks a record's directory entry, and separately tells beforehand why such an unlink would
// fail. Both start from find_record_file, so the test looks up the entry the same way as the
// removal does. The removal compares identity, unlinks, runs the callback and then syncs the
// directory; the test only reads access, status and flags.
bool remove_record_file(std::string_view name, directory_sync sync,
                        const replaced_callback& removed, const file_identity* as_read) {
  const std::string path = find_record_file(name);
  // A write by another since the compare would be lost with the entry.
  if (struct stat now;
      as_read && (::stat(path.c_str(), &now) != 0 || !(file_identity(now) == *as_read)))
    return false;
  {
    const held_signals hold;
    if (::unlink(path.c_str()) != 0) throw_last_failure("removing ", path);
    if (removed) removed(lock_state::held);
  }
  if (sync == directory_sync::after_rename) sync_record_directory(path);
  return true;
}

removal_block removal_blocked(std::string_view name) {
  const std::string path = find_record_file(name);
  const std::string directory = split_path(path).directory;
  const char* at = directory_argument(directory);
  if (::faccessat(AT_FDCWD, at, W_OK | X_OK, AT_EACCESS) != 0) return {errno};
  struct stat dir {};
  struct stat entry {};
  if (::stat(at, &dir) != 0) return {errno};
  const bool found = ::lstat(path.c_str(), &entry) == 0;
  const int look = found ? 0 : errno;
  // Only a regular file is opened for its flags: an open of a device may do something.
  if (found && S_ISREG(entry.st_mode)) {
    // The entry may change after the lstat: O_NOFOLLOW refuses a link put there since, and
    // O_NONBLOCK keeps a FIFO from stalling the open. If the open fails, the ownership rules below
    // decide.
    const unique_fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd && immutable_or_append_only(fd.get())) return {EPERM, false, true};
  }
  // For example, a file of uid 1000 in a sticky directory of uid 0 gives caller 1001 EPERM, and
  // caller 1000 an error of 0.
  if ((dir.st_mode & S_ISVTX) == 0 || ::geteuid() == 0) return {};
  if (!found) return {look == ENOENT ? 0 : look};
  if (entry.st_uid == ::geteuid() || dir.st_uid == ::geteuid()) return {};
  return {EPERM, true};
}

}  // namespace quintavo
