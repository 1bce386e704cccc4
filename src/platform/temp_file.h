// SPDX-License-Identifier: GPL-3.0-or-later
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
// The file is registered just before it is made, under a name that holds this process's
// identity (temporary_file_name), so a handler never misses it and never removes a file of
// anyone else; renaming it and unregistering it happen with the signals held.
// At most one temporary file is live in a process, and its working directory stays meanwhile.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/process_identity.h"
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

  // Renames the file over `target`; 0, after which it is no longer live, or the errno. `then`
  // runs after a rename done, before the signals held for it are let through (a log of it).
  // With `only_where_none`, EEXIST where `target` exists (a file system that cannot tell so
  // atomically has the rename done as without it).
  int commit(const std::string& target, const std::function<void()>& then = {},
             bool only_where_none = false);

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

// The temporary file's name beside `base`: hidden, at most 255 bytes, with an extension that
// no three-letter pattern matches, and naming the process that makes it (process_identity.h):
// ".BASE.tmp-PID-START-NS-RANDOM", numbers in base 36.
std::string temporary_file_name(std::string_view base);

// The maker a name of temporary_file_name's form names; none for any other name.
std::optional<process_identity> temporary_file_maker(std::string_view name);

// Removes, once per run and directory, the temporary files a process of ours left there when it
// was killed (SIGKILL, a crash): a regular file of the caller's effective user, named as
// temporary_file_name names them, by a process proved gone (process_identity.h). Anything else
// stays. Nothing is said: a file that cannot be removed is left as it was.
void remove_leftover_temp_files(std::string_view directory);

// A pass that reads every name of a directory stands for remove_leftover_temp_files' own read
// of it: begin before its first read, each name to entry, end when it stops (`complete` at the
// directory's end). The names of our form it saw are kept; the first removal asked for in that
// directory afterwards checks them, by the same rules, instead of reading the directory again.
// Nothing is removed by the pass itself, so a run that writes nothing removes nothing.
namespace leftover_temp_feed {
void begin(int directory_fd);
void entry(const char* name);
void end(bool complete);
}  // namespace leftover_temp_feed

}  // namespace quintavo
