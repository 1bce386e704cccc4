#include "platform/directory_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <string>

#include "platform/path_parts.h"

namespace quintavo {

namespace {

using steady = std::chrono::steady_clock;

constexpr std::chrono::milliseconds first_pause{1};
constexpr std::chrono::milliseconds longest_pause{25};

// A signal cuts the pause short; the caller looks at the clock again either way.
void pause_for(std::chrono::nanoseconds span_length) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(span_length);
  const timespec span{static_cast<time_t>(seconds.count()),
                      static_cast<long>((span_length - seconds).count())};
  ::nanosleep(&span, nullptr);
}

}  // namespace

lock_state lock_descriptor(int fd, lock_mode mode) {
  const int operation = (mode == lock_mode::shared ? LOCK_SH : LOCK_EX) | LOCK_NB;
  const steady::time_point deadline = steady::now() + lock_wait_bound;
  std::chrono::nanoseconds interval = first_pause;
  for (;;) {
    if (::flock(fd, operation) == 0) return lock_state::held;
    if (errno == EINTR) continue;
    // EOPNOTSUPP, ENOLCK, EINVAL, EBADF or any other refusal: a file system without these
    // locks works on without them.
    if (errno != EWOULDBLOCK) return lock_state::not_taken;
    const steady::time_point now = steady::now();
    if (now >= deadline) return lock_state::waited_out;
    pause_for(std::min<std::chrono::nanoseconds>(interval, deadline - now));
    interval = std::min<std::chrono::nanoseconds>(interval * 2, longest_pause);
  }
}

directory_lock::directory_lock(std::string_view record_name, lock_mode mode) {
  const std::string directory = split_path(record_name).directory;
  fd_.reset(::open(directory_argument(directory), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY));
  if (fd_) state_ = lock_descriptor(fd_.get(), mode);
}

// Closing the only descriptor releases the lock.
directory_lock::~directory_lock() = default;

bool directory_lock::directory_removed() const {
  struct stat st;
  return fd_ && ::fstat(fd_.get(), &st) == 0 && st.st_nlink == 0;
}

}  // namespace quintavo
