// SPDX-License-Identifier: GPL-3.0-or-later
#include "terminal/ncurses_write.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace quintavo::ncurses_detail {

bool write_fully(int fd, const char* data, std::size_t length) {
  while (length > 0) {
    const ssize_t n = ::write(fd, data, length);
    if (n > 0) {
      data += n;
      length -= static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      struct pollfd p {
        fd, POLLOUT, 0
      };
      // On a timeout errno still holds EAGAIN from write, so this gives up; a poll interrupted by
      // a signal sets EINTR and goes back to write.
      if (::poll(&p, 1, 1000) <= 0 && errno != EINTR) return false;
    } else {
      // Bytes sent before the failure stay sent, so false can follow partial output.
      return false;
    }
  }
  return true;
}

}  // namespace quintavo::ncurses_detail
