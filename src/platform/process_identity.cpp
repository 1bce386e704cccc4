// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/process_identity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "platform/unique_fd.h"

namespace quintavo {

namespace {

enum class lookup { found, no_such_process, unknown };

// Field 22 of /proc/PID/stat, counted after the command's closing parenthesis (the command
// may hold spaces and parentheses itself).
lookup start_time_of(std::uint64_t pid, std::uint64_t& start) {
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  const unique_fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  // Only these two errors prove that no process has the pid; another, such as EACCES or EMFILE,
  // says nothing of it.
  if (!fd) return errno == ENOENT || errno == ESRCH ? lookup::no_such_process : lookup::unknown;
  char text[1024];
  const ssize_t got = ::read(fd.get(), text, sizeof text - 1);
  // The process may end between the open and the read, which then fails with ESRCH.
  if (got <= 0) return errno == ESRCH ? lookup::no_such_process : lookup::unknown;
  text[got] = '\0';
  // The last parenthesis, not the first: in "7 (a) b) S 1" the command is "a) b", and the fields
  // go on at " S 1".
  const char* at = std::strrchr(text, ')');
  if (at == nullptr) return lookup::unknown;
  ++at;                                       // at the space before field 3, the state
  // Nineteen steps, each starting one past the space it stands on: the pass with `field` 3 ends at
  // the space before field 4, the one with 21 at the space before field 22.
  for (int field = 3; field < 22; ++field) {  // on to the space before field 22
    at = std::strchr(at + 1, ' ');
    if (at == nullptr) return lookup::unknown;
  }
  char* end = nullptr;
  start = std::strtoull(at + 1, &end, 10);
  // No digit read leaves `end` where the number should begin.
  return end != at + 1 ? lookup::found : lookup::unknown;
}

std::uint64_t own_pid_namespace() {
  struct stat st;
  return ::stat("/proc/self/ns/pid", &st) == 0 ? static_cast<std::uint64_t>(st.st_ino) : 0;
}

}  // namespace

const process_identity& own_process_identity() {
  static const process_identity me = [] {
    process_identity id;
    id.pid = static_cast<std::uint64_t>(::getpid());
    // Zero marks the start as unknown, and process_gone then proves nothing from it.
    if (start_time_of(id.pid, id.start) != lookup::found) id.start = 0;
    id.pid_namespace = own_pid_namespace();
    return id;
  }();
  return me;
}

bool process_gone(const process_identity& maker) {
  const process_identity& me = own_process_identity();
  // A pid means nothing in another namespace. Our own namespace being unknown (0) ends here too,
  // as the maker's is not 0 by then.
  if (maker.start == 0 || maker.pid_namespace == 0 || me.pid_namespace != maker.pid_namespace)
    return false;
  // Our own pid needs no new look at /proc: a differing start means an earlier process had it,
  // provided ours is known.
  if (maker.pid == me.pid) return maker.start != me.start && me.start != 0;
  std::uint64_t start = 0;
  switch (start_time_of(maker.pid, start)) {
    case lookup::no_such_process: return true;
    // If pid 812 was noted with start 5000 and now shows 9000, the pid was given out again and the
    // maker is gone.
    case lookup::found: return start != maker.start;
    case lookup::unknown: return false;
  }
  return false;
}

}  // namespace quintavo
