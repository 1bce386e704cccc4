// SPDX-License-Identifier: GPL-3.0-or-later
// Another process's lock on a file: held (flock LOCK_EX) by a child from construction until the
// end of the scope; and whether /proc/locks shows a process blocked waiting for a file's lock.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace quintavo::testing_support {

// Whether /proc/locks shows a process blocked on a lock of the file `st` names.
inline bool has_lock_waiter(const struct stat& st) {
  char id[64];
  std::snprintf(id, sizeof id, "%02x:%02x:%llu", ::major(st.st_dev), ::minor(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line))
    if (line.find(" -> ") != std::string::npos &&
        line.find(std::string(" ") + id + " ") != std::string::npos)
      return true;
  return false;
}

class held_lock {
 public:
  explicit held_lock(const std::filesystem::path& path) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    holder_ = ::fork();
    if (holder_ == 0) {
      ::close(ready[0]);
      const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
      (void)!::write(ready[1], "k", 1);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char byte = 0;
    pollfd wait{ready[0], POLLIN, 0};
    holding_ = holder_ > 0 && ::poll(&wait, 1, 10000) == 1 && ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
  }
  ~held_lock() {
    if (holder_ <= 0) return;
    ::kill(holder_, SIGKILL);
    while (::waitpid(holder_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  held_lock(const held_lock&) = delete;
  held_lock& operator=(const held_lock&) = delete;

  bool holding() const { return holding_; }

 private:
  pid_t holder_ = -1;
  bool holding_ = false;
};

}  // namespace quintavo::testing_support
