// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/private_directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/failure.h"
#include "platform/input_file.h"
#include "platform/io_error.h"
#include "platform/signals.h"
#include "platform/temp_file.h"
#include "platform/write_all.h"

namespace quintavo {

namespace {

// The live directory, for fatal signals: its descriptor, the file's name and the directory's
// path, copied before it counts.
volatile std::sig_atomic_t live = 0;
int live_directory = -1;
char live_file[NAME_MAX + 1];
char live_path[PATH_MAX];

void remove_live() noexcept {
  if (live == 0) return;
  const int saved = errno;
  (void)::unlinkat(live_directory, live_file, 0);
  (void)::rmdir(live_path);  // fails, and leaves it, if an editor left a file of its own there
  live = 0;
  errno = saved;
}

extern "C" void remove_edit_and_end(int signal_number) {
  remove_live();
  temp_file_remove_live();
  end_by_signal(signal_number);
}

void remove_on_fatal_signals() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  for (const int number : fatal_signals()) (void)push_signal_handler(number, remove_edit_and_end);
}

std::string temporary_directory() {
  const char* tmp = std::getenv("TMPDIR");
  // A relative one would name a place under whatever directory the process is in by then.
  std::string directory = tmp != nullptr && *tmp == '/' ? tmp : "/tmp";
  if (directory.back() != '/') directory += '/';
  return directory;
}

// Why the file read back is not the caller's edit; empty when it is.
const char* not_the_edit(const struct stat& st) {
  if (!S_ISREG(st.st_mode)) return "not a regular file";
  if (st.st_uid != ::geteuid()) return "a file of another user";
  if (st.st_nlink != 1) return "a file with more than one link";
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "a file others may write";
  return "";
}

// Takes away the directory just made at `path` when its making fails after mkdtemp: `made` is
// its descriptor, or -1 where it could not be opened and its name is all there is. Another's
// put in its place stays.
void remove_unfinished(const std::string& path, int made) noexcept {
  struct stat opened {};
  struct stat named {};
  if (made < 0 || (::fstat(made, &opened) == 0 && opened.st_uid == ::geteuid() &&
                   ::lstat(path.c_str(), &named) == 0 && named.st_dev == opened.st_dev &&
                   named.st_ino == opened.st_ino))
    (void)::rmdir(path.c_str());
}

}  // namespace

private_directory::private_directory(std::string_view file_name, std::string_view bytes)
    : file_name_(file_name) {
  make({&bytes, 1});
}

private_directory::private_directory(std::string_view file_name,
                                     std::span<const std::string> pieces)
    : file_name_(file_name) {
  const std::vector<std::string_view> views(pieces.begin(), pieces.end());
  make(views);
}

void private_directory::make(std::span<const std::string_view> pieces) {
  const std::string tmp = temporary_directory();
  std::string made = tmp + "quintavo-XXXXXX";
  remove_on_fatal_signals();
  {
    // From its making to its arming a fatal signal waits, so that none leaves it behind.
    const held_signals hold;
    if (::mkdtemp(made.data()) == nullptr)
      throw_last_failure("creating a directory in ", tmp, missing::path);
    directory_.reset(::open(made.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    // Another user who may write TMPDIR could have put a directory of theirs in its place.
    if (!directory_ || ::fchmod(directory_.get(), 0700) != 0 ||
        ::fstat(directory_.get(), &st) != 0 || st.st_uid != ::geteuid() ||
        (st.st_mode & 0777) != 0700) {
      const int err = directory_ ? EACCES : errno;
      remove_unfinished(made, directory_ ? directory_.get() : -1);
      directory_.reset();
      throw_failure(err, "creating ", made + " (replaced by another)", missing::path);
    }
    directory_path_ = std::move(made);  // takes no allocation that could fail before it counts
    device_ = st.st_dev;
    inode_ = st.st_ino;
    if (directory_path_.size() < sizeof live_path && file_name_.size() < sizeof live_file) {
      std::memcpy(live_path, directory_path_.c_str(), directory_path_.size() + 1);
      std::memcpy(live_file, file_name_.c_str(), file_name_.size() + 1);
      live_directory = directory_.get();
      live = 1;
    }
  }
  try {
    path_ = directory_path_ + "/" + file_name_;
    write_file(pieces);
  } catch (...) {
    remove();
    throw;
  }
}

void private_directory::write_file(std::span<const std::string_view> pieces) const {
  const unique_fd file(::openat(directory_.get(), file_name_.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file) throw_last_failure("creating ", path_, missing::path);
  for (const std::string_view bytes : pieces) {
    if (const int err = write_all(file.get(), bytes); err != 0)
      throw_failure(err, "writing ", path_, missing::path);
  }
}

private_directory::~private_directory() {
  if (!kept_) remove();
}

std::string private_directory::read(std::size_t limit) const {
  const unique_fd file(::openat(directory_.get(), file_name_.c_str(),
                                O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!file) {
    const int err = errno;
    if (err == ELOOP) throw io_error(5, "reading " + path_ + " (a symbolic link)");
    throw_failure(err, "opening ", path_, missing::path);
  }
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) throw_last_failure("reading ", path_, missing::path);
  if (const std::string why = not_the_edit(st); !why.empty())
    throw io_error(5, "reading " + path_ + " (" + why + ")");
  return read_input_descriptor(file.get(), limit, path_);
}

void private_directory::keep() noexcept {
  {
    const held_signals hold;
    live = 0;
  }
  kept_ = true;
}

void private_directory::remove() noexcept {
  if (!directory_) return;
  const int saved = errno;
  // Disarmed once it is gone: a fatal signal that comes meanwhile waits, so none leaves it half
  // removed.
  const held_signals hold;
  // What an editor left beside the file (a swap file, a backup) goes with it.
  std::vector<std::string> names{file_name_};
  unique_fd listing(::fcntl(directory_.get(), F_DUPFD_CLOEXEC, 0));
  if (DIR* dir = listing ? ::fdopendir(listing.get()) : nullptr; dir != nullptr) {
    (void)listing.release();  // the stream's now, closed with it
    ::rewinddir(dir);
    while (const dirent* entry = ::readdir(dir)) {
      if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0 &&
          entry->d_name != file_name_)
        names.emplace_back(entry->d_name);
    }
    ::closedir(dir);
  }
  for (const std::string& name : names) {
    if (::unlinkat(directory_.get(), name.c_str(), 0) != 0 && errno == EISDIR)
      (void)::unlinkat(directory_.get(), name.c_str(), AT_REMOVEDIR);
  }
  // Only where the path still names this directory: another's put in its place stays.
  struct stat st {};
  if (::lstat(directory_path_.c_str(), &st) == 0 && st.st_dev == device_ && st.st_ino == inode_)
    (void)::rmdir(directory_path_.c_str());
  live = 0;
  directory_.reset();
  errno = saved;
}

}  // namespace quintavo
