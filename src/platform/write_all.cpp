// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/write_all.h"

#include <unistd.h>

#include <cerrno>

#include "platform/signals.h"

namespace quintavo {

int write_all(int fd, std::string_view bytes, on_interrupt interrupted) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR &&
        (interrupted == on_interrupt::go_on || pending_stop_signal() == 0))
      continue;
    if (written < 0) return errno;
    if (written == 0) return ENOSPC;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

}  // namespace quintavo
