// SPDX-License-Identifier: GPL-3.0-or-later
#include "e2e/system_log_capture.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <regex>
#include <thread>

namespace quintavo::e2e {

namespace {

namespace fs = std::filesystem;

// Runs a scenario in a forked child whose /dev is private, and brings what reached its /dev/log
// back to the parent over a pipe. The child sends framed records: a mark byte, a 32-bit length in
// the host's byte order, then that many bytes. A run yields one W record when no namespace can be
// made, one F record when the setup inside it fails, or one R record followed by a D record for
// each datagram. The parent sorts the records by mark into captured_log.
constexpr char skip_mark = 'W';
constexpr char failure_mark = 'F';
constexpr char report_mark = 'R';
constexpr char datagram_mark = 'D';

// Builds the whole record first, so "ab" becomes 7 bytes: the mark, four for the length 2, and two
// of content. The loop is needed because a pipe may take only part of a write.
void put_record(int fd, char mark, const std::string& bytes) {
  std::string out(1, mark);
  const std::uint32_t size = static_cast<std::uint32_t>(bytes.size());
  out.append(reinterpret_cast<const char*>(&size), sizeof size);
  out += bytes;
  for (std::string_view left = out; !left.empty();) {
    const ssize_t n = ::write(fd, left.data(), left.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    left.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Reads errno when it is called, so the text is that of the last call that set it.
std::string why(const std::string& what) { return what + ": " + std::strerror(errno); }

// A private mount namespace with a tmpfs on /dev; why not, when it cannot be made.
std::string make_namespace(const std::string& old_dev) {
  if (::unshare(CLONE_NEWNS) != 0) return why("unshare(CLONE_NEWNS)");
  // This must precede the other mounts: where / is shared, they would otherwise propagate to the
  // namespace the child came from.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return why("making / private");
  // The real /dev has to be reachable elsewhere before the tmpfs covers it. MS_REC brings along
  // what is mounted below it, such as pts.
  if (::mount("/dev", old_dev.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
    return why("binding /dev");
  if (::mount("tmpfs", "/dev", "tmpfs", MS_NOSUID, "mode=0755") != 0)
    return why("mounting a tmpfs on /dev");
  return {};
}

// The real /dev, bound at `old_dev`, rebuilt on the tmpfs entry by entry.
std::string rebuild_dev(const std::string& old_dev) {
  DIR* dir = ::opendir(old_dev.c_str());
  if (dir == nullptr) return why("reading the old /dev");
  // A failed entry does not stop the loop. The last failure is the one returned, and a non-empty
  // text makes run_child give up.
  std::string problem;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    // An entry left at /dev/log, even a symbolic link, would make the later bind fail with
    // EADDRINUSE.
    if (name == "." || name == ".." || name == "log") continue;
    const std::string from = old_dev + "/" + name;
    const std::string to = "/dev/" + name;
    struct stat st;
    if (::lstat(from.c_str(), &st) != 0) continue;
    if (name == "ptmx") {
      // A ptmx bound on its own finds no pts beside it; the one inside pts serves.
      if (::symlink("pts/ptmx", to.c_str()) != 0) problem = why("symlink " + to);
      continue;
    }
    // Links are made anew with the same target text, so a relative one resolves within the new
    // /dev.
    if (S_ISLNK(st.st_mode)) {
      char target[4096];
      const ssize_t n = ::readlink(from.c_str(), target, sizeof target - 1);
      if (n < 0) continue;
      target[n] = '\0';
      if (::symlink(target, to.c_str()) != 0) problem = why("symlink " + to);
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      if (::mkdir(to.c_str(), st.st_mode & 07777) != 0) problem = why("mkdir " + to);
    } else if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
      // A bind mount needs an existing target, and for a device an empty regular file will do.
      const int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd < 0) {
        problem = why("creating " + to);
        continue;
      }
      ::close(fd);
    } else {
      continue;  // sockets, pipes and files: none of them is needed
    }
    if (::mount(from.c_str(), to.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
      problem = why("binding " + to);
  }
  ::closedir(dir);
  return problem;
}

// Returns the listening descriptor, or -1 with `problem` set. The socket is made writable for
// everyone so that a scenario may run its program as another user.
int bind_log_socket(std::string& problem) {
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    problem = why("socket");
    return -1;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, "/dev/log");
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    problem = why("binding /dev/log");
    ::close(fd);
    return -1;
  }
  ::chmod("/dev/log", 0666);
  return fd;
}

// Leaves by _exit on each path, so exit handlers and stdio buffers inherited from the parent are
// not run or flushed a second time.
[[noreturn]] void run_child(int out, const std::string& old_dev,
                            const std::function<std::string()>& scenario) {
  if (const std::string problem = make_namespace(old_dev); !problem.empty()) {
    put_record(out, skip_mark, problem);
    ::_exit(0);
  }
  std::string problem = rebuild_dev(old_dev);
  const int socket = problem.empty() ? bind_log_socket(problem) : -1;
  if (socket < 0) {
    put_record(out, failure_mark, problem);
    ::_exit(0);
  }
  // Read as they come: a full queue would hold up the sender.
  std::vector<std::string> datagrams;
  // The reader looks at this only after a poll of 20 ms found nothing, so datagrams still queued
  // when the scenario returns are read first.
  std::atomic<bool> done{false};
  std::thread reader([&] {
    std::vector<char> buffer(1 << 16);
    for (;;) {
      pollfd p{socket, POLLIN, 0};
      const int ready = ::poll(&p, 1, 20);
      if (ready > 0) {
        const ssize_t n = ::recv(socket, buffer.data(), buffer.size(), 0);
        if (n >= 0) datagrams.emplace_back(buffer.data(), static_cast<std::size_t>(n));
        continue;
      }
      if (done) return;
    }
  });
  const std::string report = scenario();
  done = true;
  // Until this join the vector belongs to the reader thread alone, which is why it needs no lock.
  reader.join();
  put_record(out, report_mark, report);
  for (const std::string& d : datagrams) put_record(out, datagram_mark, d);
  ::_exit(0);
}

}  // namespace

captured_log capture_system_log(const std::function<std::string()>& scenario) {
  captured_log result;
  std::string old_dev = (fs::temp_directory_path() / "quintavo-dev-XXXXXX").string();
  if (::mkdtemp(old_dev.data()) == nullptr) {
    result.failure = why("mkdtemp");
    return result;
  }
  int pipe_fds[2];
  // O_CLOEXEC keeps programs started by the scenario from holding the write end, which would delay
  // the end of file the parent reads up to.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    result.failure = why("pipe");
    ::rmdir(old_dev.c_str());
    return result;
  }
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_fds[0]);
    run_child(pipe_fds[1], old_dev, scenario);
  }
  ::close(pipe_fds[1]);
  std::string bytes;
  char buffer[65536];
  // The pipe is drained before waitpid: a child blocked on a full pipe would never exit.
  for (;;) {
    const ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipe_fds[0]);
  // The mounts on old_dev existed in the child's namespace alone, so here it is an empty directory
  // that rmdir can remove.
  int status = 0;
  while (child > 0 && ::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  ::rmdir(old_dev.c_str());
  if (child < 0) {
    result.failure = why("fork");
    return result;
  }
  bool reported = false;
  // Five bytes are the mark and the length, so a record of 12 bytes moves `at` on by 17.
  for (std::size_t at = 0; at + 5 <= bytes.size();) {
    const char mark = bytes[at];
    std::uint32_t size = 0;
    std::memcpy(&size, bytes.data() + at + 1, sizeof size);
    const std::string record = bytes.substr(at + 5, size);
    at += 5 + size;
    switch (mark) {
      case skip_mark: result.why_not = record; break;
      case failure_mark: result.failure = record; break;
      case report_mark:
        result.report = record;
        reported = true;
        break;
      case datagram_mark: result.datagrams.push_back(record); break;
      default: break;
    }
  }
  // Covers a child that died before it could send any record, by a signal for example.
  if (result.why_not.empty() && result.failure.empty() && !reported)
    result.failure =
        "the capture's child ended without a report (status " + std::to_string(status) + ")";
  return result;
}

// The priority packs both numbers: 85 gives facility 85 >> 3 = 10 and severity 85 & 7 = 5. The
// whole datagram must match, and [^]* lets the message contain newlines.
std::optional<syslog_datagram> parse_datagram(const std::string& datagram) {
  static const std::regex form(
      R"(<([0-9]{1,3})>[A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} ([^ \[:]+)(?:\[([0-9]+)\])?: ([^]*))");
  std::smatch m;
  if (!std::regex_match(datagram, m, form)) return std::nullopt;
  syslog_datagram d;
  const int priority = std::stoi(m[1].str());
  d.facility = priority >> 3;
  d.severity = priority & 7;
  d.ident = m[2].str();
  if (m[3].matched) d.pid = std::stol(m[3].str());
  d.message = m[4].str();
  return d;
}

}  // namespace quintavo::e2e
