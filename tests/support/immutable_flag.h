// SPDX-License-Identifier: GPL-3.0-or-later
// The file system's immutable flag on a file or directory, taken off again at the end of the
// scope; root cannot write through it. Only root may set it, and only where the file system
// keeps it: set() says whether it was.
#pragma once

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <filesystem>

namespace quintavo::testing_support {

class immutable_flag {
 public:
  explicit immutable_flag(const std::filesystem::path& path) : path_(path) { set_ = change(true); }
  ~immutable_flag() {
    if (set_) change(false);
  }
  immutable_flag(const immutable_flag&) = delete;
  immutable_flag& operator=(const immutable_flag&) = delete;
  bool set() const { return set_; }

 private:
  bool change(bool on) {
    const int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
      flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
      ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
  }
  std::filesystem::path path_;
  bool set_ = false;
};

}  // namespace quintavo::testing_support
