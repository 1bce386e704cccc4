// SPDX-License-Identifier: GPL-3.0-or-later
// Preloaded into the real binary by tests only: holds the first fsync, ftruncate or unlink of a
// regular file, once done, until the test lets it go on, so that a signal can be sent while a save
// stands between its temporary file and the rename (fsync) or while a record rewritten in
// place is cut to nothing (ftruncate).
// QUINTAVO_TEST_HOLD names the call; QUINTAVO_TEST_HOLD_FIFOS a directory with two FIFOs: one
// byte written to `held` says the call is held, one byte read from `release` lets it return.
// QUINTAVO_TEST_HOLD_NTH=N holds the Nth such call instead of the first (a later save of a batch).
// QUINTAVO_TEST_HOLD_FILE=NAME counts only the calls on a file of that name (fsync, ftruncate and
// read, which is held once it returned: a record read under a writer's lock, say).
// QUINTAVO_TEST_EIO=write or fsync: the first such call on a regular file fails with EIO, as a
// disk going bad under a save; the calls after it (putting old bytes back) succeed, unless
// QUINTAVO_TEST_EIO_EVERY is set too: then every such call fails. QUINTAVO_TEST_EIO=unlink: the
// unlink of the regular file QUINTAVO_TEST_EIO_FILE names (its last part) fails so, once.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

std::atomic<bool> held_once{false};
std::atomic<int> chosen_calls{0};  // of regular files, so far

template <class function>
function next_definition(const char* name) {
  return reinterpret_cast<function>(::dlsym(RTLD_NEXT, name));
}

void hold_if_chosen(const char* call, const struct stat* st);

// Whether `fd` is a file of the name QUINTAVO_TEST_HOLD_FILE gives, where it gives one.
bool of_the_file_chosen(int fd) {
  const char* name = std::getenv("QUINTAVO_TEST_HOLD_FILE");
  if (name == nullptr) return true;
  char link[64];
  char path[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t size = ::readlink(link, path, sizeof path - 1);
  if (size <= 0) return false;
  path[size] = '\0';
  const char* base = std::strrchr(path, '/');
  return std::strcmp(base != nullptr ? base + 1 : path, name) == 0;
}

void hold_if_chosen(const char* call, int fd) {
  const char* chosen = std::getenv("QUINTAVO_TEST_HOLD");
  if (chosen == nullptr || std::strcmp(chosen, call) != 0 || !of_the_file_chosen(fd)) return;
  struct stat st {};
  if (::fstat(fd, &st) == 0) hold_if_chosen(call, &st);
}

// `st` of the regular file the call was made on; nothing is held for any other.
void hold_if_chosen(const char* call, const struct stat* st) {
  const char* chosen = std::getenv("QUINTAVO_TEST_HOLD");
  const char* fifos = std::getenv("QUINTAVO_TEST_HOLD_FIFOS");
  if (chosen == nullptr || fifos == nullptr || std::strcmp(chosen, call) != 0) return;
  if (!S_ISREG(st->st_mode)) return;
  const char* nth = std::getenv("QUINTAVO_TEST_HOLD_NTH");
  if (++chosen_calls < (nth != nullptr ? std::atoi(nth) : 1) || held_once.exchange(true)) return;
  const int saved = errno;
  char path[4096];
  std::snprintf(path, sizeof path, "%s/held", fifos);
  int fifo = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fifo >= 0) {
    while (::write(fifo, "h", 1) < 0 && errno == EINTR) {
    }
    ::close(fifo);
  }
  std::snprintf(path, sizeof path, "%s/release", fifos);
  fifo = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fifo >= 0) {
    char byte = 0;
    while (::read(fifo, &byte, 1) < 0 && errno == EINTR) {
    }
    ::close(fifo);
  }
  errno = saved;
}

std::atomic<bool> failed_once{false};

bool fails_with_eio(const char* call, int fd) {
  const char* chosen = std::getenv("QUINTAVO_TEST_EIO");
  if (chosen == nullptr || std::strcmp(chosen, call) != 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return std::getenv("QUINTAVO_TEST_EIO_EVERY") != nullptr || !failed_once.exchange(true);
}

bool unlink_fails_with_eio(const char* path) {
  const char* chosen = std::getenv("QUINTAVO_TEST_EIO");
  const char* name = std::getenv("QUINTAVO_TEST_EIO_FILE");
  if (chosen == nullptr || std::strcmp(chosen, "unlink") != 0 || name == nullptr) return false;
  const char* base = std::strrchr(path, '/');
  if (std::strcmp(base != nullptr ? base + 1 : path, name) != 0) return false;
  return !failed_once.exchange(true);
}

}  // namespace

extern "C" int fsync(int fd) {
  static const auto real = next_definition<int (*)(int)>("fsync");
  if (fails_with_eio("fsync", fd)) {
    errno = EIO;
    return -1;
  }
  const int result = real(fd);
  hold_if_chosen("fsync", fd);
  return result;
}

extern "C" ssize_t read(int fd, void* bytes, size_t count) {
  static const auto real = next_definition<ssize_t (*)(int, void*, size_t)>("read");
  const ssize_t result = real(fd, bytes, count);
  hold_if_chosen("read", fd);
  return result;
}

extern "C" ssize_t write(int fd, const void* bytes, size_t count) {
  static const auto real = next_definition<ssize_t (*)(int, const void*, size_t)>("write");
  if (fails_with_eio("write", fd)) {
    errno = EIO;
    return -1;
  }
  return real(fd, bytes, count);
}

extern "C" int ftruncate(int fd, off_t length) {
  static const auto real = next_definition<int (*)(int, off_t)>("ftruncate");
  const int result = real(fd, length);
  hold_if_chosen("ftruncate", fd);
  return result;
}

// A removal held once its record's name is gone.
extern "C" int unlink(const char* path) {
  static const auto real = next_definition<int (*)(const char*)>("unlink");
  struct stat st {};
  const bool regular = ::lstat(path, &st) == 0 && S_ISREG(st.st_mode);
  if (regular && unlink_fails_with_eio(path)) {
    errno = EIO;
    return -1;
  }
  const int result = real(path);
  if (regular && result == 0) hold_if_chosen("unlink", &st);
  return result;
}

// QUINTAVO_TEST_FLOCK_ERRNO=N: every flock fails with errno N, as on a file system that takes
// no lock (ENOLCK, EOPNOTSUPP) or an NFS mount asked for an exclusive lock on a directory
// (EBADF).
extern "C" int flock(int fd, int operation) {
  static const auto real = next_definition<int (*)(int, int)>("flock");
  if (const char* number = std::getenv("QUINTAVO_TEST_FLOCK_ERRNO")) {
    errno = std::atoi(number);
    return -1;
  }
  return real(fd, operation);
}

// QUINTAVO_TEST_NO_FACCESSAT2: faccessat as the C library gives it on a kernel older than
// faccessat2: any flag but AT_EACCESS and AT_SYMLINK_NOFOLLOW refused with EINVAL, and with
// AT_SYMLINK_NOFOLLOW an answer from the mode's bits alone (ACLs unseen), the old system call
// taking no flags.
extern "C" int faccessat(int at, const char* path, int mode, int flags) {
  static const auto real = next_definition<int (*)(int, const char*, int, int)>("faccessat");
  if (std::getenv("QUINTAVO_TEST_NO_FACCESSAT2") == nullptr || (flags & ~AT_EACCESS) == 0)
    return real(at, path, mode, flags);
  if ((flags & ~(AT_EACCESS | AT_SYMLINK_NOFOLLOW)) != 0) {
    errno = EINVAL;
    return -1;
  }
  struct stat st {};
  if (::fstatat(at, path, &st, AT_SYMLINK_NOFOLLOW) != 0) return -1;
  mode &= R_OK | W_OK | X_OK;
  const uid_t uid = (flags & AT_EACCESS) != 0 ? ::geteuid() : ::getuid();
  if (mode == F_OK || (uid == 0 && ((mode & X_OK) == 0 || (st.st_mode & 0111) != 0))) return 0;
  bool in_group = st.st_gid == ((flags & AT_EACCESS) != 0 ? ::getegid() : ::getgid());
  gid_t groups[256];
  const int count = ::getgroups(256, groups);
  for (int i = 0; i < count; ++i) in_group = in_group || groups[i] == st.st_gid;
  const unsigned bits = uid == st.st_uid ? (st.st_mode >> 6) & 7U
                        : in_group       ? (st.st_mode >> 3) & 7U
                                         : st.st_mode & 7U;
  if ((bits & static_cast<unsigned>(mode)) == static_cast<unsigned>(mode)) return 0;
  errno = EACCES;
  return -1;
}

// QUINTAVO_TEST_AFTER_RENAME=PATH: after the first rename, PATH is made holding the pid, and
// the rename returns 300 ms later, so that a signal can be sent while the save stands between
// its rename and its log.
extern "C" int rename(const char* from, const char* to) {
  static const auto real = next_definition<int (*)(const char*, const char*)>("rename");
  const int result = real(from, to);
  const char* marker = std::getenv("QUINTAVO_TEST_AFTER_RENAME");
  if (marker == nullptr || result != 0 || held_once.exchange(true)) return result;
  const int saved = errno;
  const int fd = ::open(marker, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) {
    char pid[32];
    const int length = std::snprintf(pid, sizeof pid, "%ld", static_cast<long>(::getpid()));
    (void)!::write(fd, pid, static_cast<std::size_t>(length));
    ::close(fd);
  }
  const timespec pause{0, 300 * 1000 * 1000};
  ::nanosleep(&pause, nullptr);
  errno = saved;
  return result;
}
