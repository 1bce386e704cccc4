// SPDX-License-Identifier: GPL-3.0-or-later
// A file for a person to edit, in a directory of the user's own: made 0700 with mkdtemp in
// TMPDIR when that is absolute (else /tmp), so that no one else can rename, link or replace
// anything in it whatever TMPDIR's mode, and read back through the descriptor held since the
// directory was made, so that renaming the directory itself changes nothing. The directory and
// everything in it are removed on every way out, fatal signals included, until kept.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "platform/unique_fd.h"

namespace quintavo {

class private_directory {
 public:
  // Makes the directory ("quintavo-XXXXXX") and in it `file_name` (mode 0600) holding `bytes`;
  // throws io_error at "creating a directory in TMP", "creating PATH" or "writing PATH".
  private_directory(std::string_view file_name, std::string_view bytes);
  // The same holding `pieces` one after another, never joined in memory.
  private_directory(std::string_view file_name, std::span<const std::string> pieces);
  // Removes it unless it was kept.
  ~private_directory();
  private_directory(const private_directory&) = delete;
  private_directory& operator=(const private_directory&) = delete;

  // The file's path, as the editor is given it and a kept edit is named.
  const std::string& path() const noexcept { return path_; }

  // Every byte the file holds now, up to `limit` and one more, opened through the directory
  // (O_NOFOLLOW, O_NONBLOCK: no link followed, no FIFO waited on) and only if it is a regular
  // file of the caller's with one link that neither group nor others may write: an editor that
  // saves by renaming a new file over it is still read. Throws io_error 5 at "reading PATH
  // (WHY)" for anything else, 2 where the file is gone.
  std::string read(std::size_t limit) const;

  // From now on it stays on every way out; only remove() takes it away.
  void keep() noexcept;

  // Removes the directory and everything in it, kept or not.
  void remove() noexcept;

 private:
  void make(std::span<const std::string_view> pieces);
  void write_file(std::span<const std::string_view> pieces) const;

  unique_fd directory_;
  std::string directory_path_;
  std::string file_name_;
  std::string path_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  bool kept_ = false;
};

}  // namespace quintavo
