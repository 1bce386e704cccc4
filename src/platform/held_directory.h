// SPDX-License-Identifier: GPL-3.0-or-later
// The run directory of a batch, held open for the batch: its descriptor (whose lock writers
// and readers of bare record names take), its file-system kind and its absolute name, each
// found once rather than once a record. While one is held the current directory must not
// change; bare record names are taken to be in it.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "platform/file_system.h"
#include "platform/unique_fd.h"

namespace quintavo {

class held_directory {
 public:
  // Holds the current directory; where it cannot be opened, nothing is held and every record
  // is done as without one.
  held_directory();
  ~held_directory();
  held_directory(const held_directory&) = delete;
  held_directory& operator=(const held_directory&) = delete;

  // The one held now, if any.
  static const held_directory* current() noexcept;

  int fd() const noexcept { return fd_.get(); }
  file_system_kind kind() const noexcept { return kind_; }
  // Its absolute name, found at the first question; nullopt where it cannot be found.
  const std::optional<std::string>& path() const;
  // The caller's effective user, asked once for the batch.
  uid_t caller() const noexcept { return caller_; }
  // Whether the caller may make and remove entries in it (save_way.h), found at the first
  // question: the same answer for every record of the batch.
  bool may_write() const;

 private:
  unique_fd fd_;
  file_system_kind kind_;
  mutable std::optional<std::optional<std::string>> path_;
  uid_t caller_ = 0;
  mutable std::optional<bool> may_write_;
  const held_directory* outer_ = nullptr;
};

}  // namespace quintavo
