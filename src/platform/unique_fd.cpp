// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/unique_fd.h"

#include <unistd.h>

#include <cerrno>

namespace quintavo {

unique_fd& unique_fd::operator=(unique_fd&& other) noexcept {
  if (this != &other) reset(other.release());
  return *this;
}

int unique_fd::release() noexcept {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

void unique_fd::reset(int fd) noexcept {
  // Resetting to the number already held must not close it, or the holder would keep a dead
  // descriptor.
  if (fd_ >= 0 && fd_ != fd) {
    const int saved = errno;
    (void)::close(fd_);
    errno = saved;
  }
  fd_ = fd;
}

int unique_fd::close() noexcept {
  if (fd_ < 0) return 0;
  // release() empties the holder first, so the destructor cannot close the number again, even
  // after a failure.
  const int result = ::close(release());
  return result == 0 || errno == EINTR ? 0 : errno;
}

void directory_closer::operator()(DIR* dir) const noexcept {
  const int saved = errno;
  (void)::closedir(dir);
  errno = saved;
}

}  // namespace quintavo
