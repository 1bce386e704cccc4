// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/held_directory.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/directory.h"
#include "platform/io_error.h"

namespace quintavo {

namespace {

const held_directory* held_now = nullptr;

}  // namespace

held_directory::held_directory()
    : fd_(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY)), outer_(held_now) {
  if (!fd_) return;
  kind_ = file_system_kind::of_descriptor(fd_.get());
  caller_ = ::geteuid();
  held_now = this;
}

bool held_directory::may_write() const {
  // EACCES and EPERM (an immutable directory) say no; what else a test meets (a read-only
  // mount) is the save's to say.
  if (!may_write_)
    may_write_ = ::faccessat(fd_.get(), ".", W_OK | X_OK, AT_EACCESS) == 0 ||
                 (errno != EACCES && errno != EPERM);
  return *may_write_;
}

held_directory::~held_directory() {
  if (held_now == this) held_now = outer_;
}

const held_directory* held_directory::current() noexcept { return held_now; }

const std::optional<std::string>& held_directory::path() const {
  if (!path_) {
    try {
      path_.emplace(current_directory());
    } catch (const io_error&) {
      // The inner nullopt marks a failed search, so later calls do not repeat it.
      path_.emplace(std::nullopt);  // removed meanwhile, say
    }
  }
  return *path_;
}

}  // namespace quintavo
