// SPDX-License-Identifier: GPL-3.0-or-later
// Descriptor ownership: a file descriptor or a directory stream closed by its owner's end, once.
#pragma once

#include <dirent.h>

#include <memory>

namespace quintavo {

class unique_fd {
 public:
  unique_fd() = default;
  explicit unique_fd(int fd) noexcept : fd_(fd) {}
  ~unique_fd() { reset(); }
  unique_fd(unique_fd&& other) noexcept : fd_(other.release()) {}
  unique_fd& operator=(unique_fd&& other) noexcept;
  unique_fd(const unique_fd&) = delete;
  unique_fd& operator=(const unique_fd&) = delete;

  int get() const noexcept { return fd_; }
  explicit operator bool() const noexcept { return fd_ >= 0; }

  // Gives the descriptor up without closing it.
  int release() noexcept;

  // Closes the descriptor held, if any, keeping errno, and holds `fd` instead.
  void reset(int fd = -1) noexcept;

  // Closes the descriptor now; 0, or the errno of a failed close. Linux has released the
  // descriptor even when close reports EINTR, so that is no failure.
  int close() noexcept;

 private:
  int fd_ = -1;
};

struct directory_closer {
  void operator()(DIR* dir) const noexcept;  // keeps errno
};

using unique_dir = std::unique_ptr<DIR, directory_closer>;

}  // namespace quintavo
