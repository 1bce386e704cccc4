// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/failure.h"
#include "platform/io_error.h"
#include "platform/unique_fd.h"

namespace quintavo {

// Reads a whole input into a string: opens the name, or takes standard input for "-", and passes
// the descriptor to a bounded read loop. A failure is thrown, so partial contents are not
// returned.
std::string read_input_file(const std::string& name, std::size_t limit) {
  const bool standard_input = name == "-";
  const std::string shown = standard_input ? "standard input" : name;
  const int fd = standard_input ? STDIN_FILENO : ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    throw_failure(err, "opening ", shown);
  }
  // Closes the opened file on return or throw; given -1 for standard input, it owns nothing and
  // that descriptor stays open.
  const unique_fd owned(standard_input ? -1 : fd);
  return read_input_descriptor(fd, limit, shown);
}

std::string read_input_descriptor(int fd, std::size_t limit, const std::string& shown) {
  std::string bytes;
  // A regular file's size known, its bytes are held once, not in a string grown by doubling.
  if (struct stat st; ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
    bytes.reserve(std::min(static_cast<std::size_t>(st.st_size), limit) + 1);
  char buffer[65536];
  int err = 0;
  while (bytes.size() <= limit) {
    // With limit 10 and 8 bytes held this asks for at most 3, so the string stops at 11 and the
    // loop ends.
    const ssize_t got = ::read(fd, buffer, std::min(sizeof buffer, limit + 1 - bytes.size()));
    if (got > 0) {
      bytes.append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0) {
      break;
    } else if (errno != EINTR) {
      err = errno;
      break;
    }
  }
  if (err != 0) throw_failure(err, "reading ", shown);
  return bytes;
}

}  // namespace quintavo
