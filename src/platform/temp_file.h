// The temporary file beside a file it is to replace, its whole life in one place: created,
// committed by a rename over the file, or removed on every other way out but SIGKILL.
//
// The calling sequence:
//
//   temp_file temp;
//   if (const int err = temp.create(directory, base, mode); err != 0) ...  // an errno
//   write to temp.fd(), fsync it
//   if (const int err = temp.close(); err != 0) ...
//   if (const int err = temp.commit(target); err != 0) ...                 // the rename
//
// From create to commit the file is live. Leaving the scope (a return, an exception) removes
// it, and so do exit() and every signal whose handler calls temp_file_remove_live(), which
// unlinks by a path prepared at the create: temp_file_remove_on_signals() installs such
// handlers where a process has none, and the terminal session's fatal handler calls it itself.
// Making the file and registering it, and renaming it and unregistering it, happen with the
// signals held, so that a handler neither misses the file nor removes a name no longer ours.
// At most one temporary file is live in a process, and its working directory stays meanwhile.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "platform/unique_fd.h"

namespace quintavo {

class temp_file {
 public:
  temp_file() = default;
  ~temp_file() { remove(); }
  temp_file(const temp_file&) = delete;
  temp_file& operator=(const temp_file&) = delete;

  // Makes a new file (O_EXCL, `mode` less the umask) named temporary_file_name(base) in
  // `directory` (empty, or ending in '/'), open for writing; 0, or the errno of the failure.
  // Throws std::logic_error when a temporary file is live already.
  int create(std::string_view directory, std::string_view base, mode_t mode);

  int fd() const noexcept { return fd_.get(); }
  const std::string& path() const noexcept { return path_; }

  // Closes the descriptor; 0, or the errno of a failed close. The file stays live.
  int close() noexcept;

  // Renames the file over `target`; 0, after which it is no longer live, or the errno.
  int commit(const std::string& target) noexcept;

  // Closes and removes the file unless it was committed.
  void remove() noexcept;

  // Closes the file and leaves it where it is, no longer live: its path is returned, and its
  // removal is the caller's.
  std::string keep();

 private:
  unique_fd fd_;
  std::string path_;  // empty unless live
};

// Removes the live temporary file, if any. Async-signal-safe.
void temp_file_remove_live() noexcept;

// For a process without handlers of its own: INT, TERM, HUP and every fatal signal remove the
// live temporary file and end the process by that signal. A signal ignored stays ignored.
void temp_file_remove_on_signals();

// The temporary file's name beside `base`: hidden, at most 255 bytes, and with an extension
// that no three-letter pattern matches.
std::string temporary_file_name(std::string_view base);

}  // namespace quintavo
