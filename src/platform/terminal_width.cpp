// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/terminal_width.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace quintavo {

std::optional<std::size_t> terminal_columns(int fd) {
  if (::isatty(fd) != 1) return std::nullopt;
  winsize size{};
  if (::ioctl(fd, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

}  // namespace quintavo
