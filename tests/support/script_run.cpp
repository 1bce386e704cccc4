// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/script_run.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace quintavo::e2e {

namespace fs = std::filesystem;

namespace {

// Runs the editor in a child process and gathers what it leaves: output, exit status, directory
// state. Arguments, environment, input and channels are all prepared before the fork; the child
// then only wires descriptors, drops privileges and execs. The parent must close its copies of the
// writing ends, drain the output, and only then wait for the child. The remaining functions keep
// no state between calls and work on a directory or on text, so a test can use them before or
// after a run.
std::size_t nth_line_end(const std::string& text, std::size_t lines) {
  std::size_t end = 0;
  // Needs at least `lines` line ends in the text: a failed find gives npos, and npos + 1 wraps to
  // 0. For "a\nb\nc" and 2 lines, `end` goes 0, 2, 4, just past the second line end.
  for (std::size_t i = 0; i < lines; ++i) end = text.find('\n', end) + 1;
  return end;
}

// `out_lines`: the output's end closed once that many lines have come, as `head -N` does; true
// when it was.
bool read_until_closed(int out_fd, int err_fd, std::string& out, std::string& err,
                       std::optional<std::size_t> out_lines = std::nullopt) {
  bool closed_out = false;
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  int open_count = err_fd >= 0 ? 2 : 1;
  // poll skips an entry with a negative descriptor and reports no events for it, so one loop
  // serves both the single terminal and the two pipes.
  if (err_fd < 0) fds[1].fd = -1;
  char buffer[65536];
  while (open_count > 0) {
    // The 30 seconds start anew with each poll: they bound a silence, not the length of the whole
    // run.
    if (::poll(fds, 2, 30000) <= 0) break;
    for (int i = 0; i < 2; ++i) {
      // Any event leads to a read, not POLLIN alone: a writer's hangup may come as POLLHUP, and
      // the read that follows is what finds the end.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
        // Counted over all the output so far, since a line may arrive in pieces and one read may
        // bring several. With a limit of 2, a read of "a\nb\nc" is cut back to "a\nb\n".
        if (i == 0 && out_lines &&
            static_cast<std::size_t>(std::count(out.begin(), out.end(), '\n')) >= *out_lines) {
          out.resize(nth_line_end(out, *out_lines));
          ::close(fds[0].fd);
          fds[0].fd = -1;
          --open_count;
          closed_out = true;
        }
      } else if (n == 0 || errno != EINTR) {  // a pty's end reads as EIO
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  return closed_out;
}

}  // namespace

script_result run_quintavo(const std::vector<std::string>& arguments,
                           const script_options& options) {
  // The build may lie where no other user can reach it (a clone in a 0700 directory).
  if (options.user && options.binary.empty())
    throw std::logic_error("a run as another user needs its copy of the binary (other_user.h)");
  std::vector<std::string> words = {options.binary.empty() ? QUINTAVO_BINARY : options.binary};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<std::string> environment = {"PATH=/usr/bin:/bin"};
  environment.insert(environment.end(), options.environment.begin(), options.environment.end());
  // These point into the strings of `words` and `environment`, so both vectors must be complete by
  // now: a later push_back could reallocate them and leave the pointers dangling.
  std::vector<char*> argv, envp;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  for (auto& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);

  int out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
  int master = -1, slave = -1;
  if (options.terminal_output) {
    // 25 rows by 80 columns; the two zeros are the pixel sizes.
    winsize size{25, 80, 0, 0};
    if (::openpty(&master, &slave, nullptr, nullptr, &size) != 0)
      throw std::runtime_error("openpty");
  } else if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe");
  }
  // The whole input is stored before the fork, so the parent never has to feed a pipe while it
  // also reads output, which could block both sides. The child shares the file offset, hence the
  // seek back to 0.
  int input_fd = -1;
  if (options.input) {
    input_fd = ::memfd_create("standard input", MFD_CLOEXEC);
    if (input_fd < 0 ||
        ::write(input_fd, options.input->data(), options.input->size()) !=
            static_cast<ssize_t>(options.input->size()) ||
        ::lseek(input_fd, 0, SEEK_SET) != 0) {
      throw std::runtime_error("memfd for standard input");
    }
  }
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    ::dup2(input_fd >= 0 ? input_fd : ::open("/dev/null", O_RDONLY), 0);
    // setsid comes first because only a session leader without a controlling terminal can acquire
    // one. The copies dup2 makes do not inherit close-on-exec, so they outlive the exec while the
    // original pipe descriptors close.
    if (options.terminal_output) {
      ::setsid();
      ::ioctl(slave, TIOCSCTTY, 0);
      ::dup2(slave, 1);
      ::dup2(slave, 2);
    } else {
      ::dup2(options.output_file ? ::open(options.output_file->c_str(), O_WRONLY) : out_pipe[1], 1);
      ::dup2(err_pipe[1], 2);
    }
    // Groups and gid go while the process still has the privilege to change them; after setuid it
    // would not. An output file has been opened by now, with the rights held before the drop.
    if (options.user && (::setgroups(0, nullptr) != 0 || ::setgid(options.group) != 0 ||
                         ::setuid(*options.user) != 0)) {
      ::_exit(126);
    }
    // Entered after the drop, so the target user must be able to reach the directory. A failed
    // setup gives status 126, a failed exec 127.
    if (::chdir(options.directory.c_str()) != 0) ::_exit(126);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  if (input_fd >= 0) ::close(input_fd);
  script_result result;
  result.pid = pid;
  // As long as the parent held a writing end itself, the reads would never see the end of the
  // output. With an output file nothing holds the pipe after the exec, and `out` stays empty.
  if (options.terminal_output) {
    ::close(slave);
    read_until_closed(master, -1, result.out, result.err);
    ::close(master);
  } else {
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    // True means the reading end is already closed; closing it again could hit a reused descriptor
    // number.
    if (!read_until_closed(out_pipe[0], err_pipe[0], result.out, result.err, options.output_lines))
      ::close(out_pipe[0]);
    ::close(err_pipe[0]);
  }
  int status = 0;
  // Waits only after the reading, since a child blocked on a full pipe would never exit.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  // Every run of the binary says it once, and a run may start others (an editor script's --set).
  for (std::size_t at = result.err.find(no_log_daemon_line); at != std::string::npos;
       at = result.err.find(no_log_daemon_line, at)) {
    result.log_note = true;
    if (options.keep_log_note) break;
    // The search resumes at the same offset, where the text after the erased line now begins, so
    // adjacent repeats are found too.
    result.err.erase(at, no_log_daemon_line.size());
  }
  return result;
}

void hide_records(const fs::path& directory) {
  for (const auto& e : fs::directory_iterator(directory)) {
    std::string name = e.path().filename().string();
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The length 4 includes the terminating NUL of the value.
    if (name.ends_with(".QTV") && e.is_regular_file())
      ::setxattr(e.path().c_str(), "user.DOSATTRIB", "0x2", 4, 0);
  }
}

std::map<std::string, std::string> snapshot(const fs::path& directory) {
  std::map<std::string, std::string> entries;
  for (const auto& e : fs::directory_iterator(directory)) {
    // lstat describes a symbolic link itself, whereas the bytes read further down are those of its
    // target.
    struct stat st {};
    ::lstat(e.path().c_str(), &st);
    std::string state =
        "inode " + std::to_string(st.st_ino) + " mode " + std::to_string(st.st_mode) + " mtime " +
        std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + " ctime " +
        std::to_string(st.st_ctim.tv_sec) + "." + std::to_string(st.st_ctim.tv_nsec) + " ";
    if (S_ISDIR(st.st_mode)) {
      state += "<dir>";
    } else if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || S_ISCHR(st.st_mode) ||
               S_ISBLK(st.st_mode)) {
      state += "<special>";  // a pipe's open would wait for a writer
    } else {
      std::ifstream in(e.path(), std::ios::binary);
      state += std::string(std::istreambuf_iterator<char>(in), {});
    }
    entries[e.path().filename().string()] = state;
  }
  return entries;
}

std::optional<std::vector<std::vector<std::string>>> parse_csv(const std::string& text,
                                                               std::string& problem) {
  std::vector<std::vector<std::string>> records;
  std::size_t i = 0;
  // Reads `i` by reference, so the offset is where parsing stood when it failed. `problem` is left
  // alone on success.
  const auto fail = [&](const std::string& what) {
    problem = what + " at offset " + std::to_string(i);
    return std::nullopt;
  };
  while (i < text.size()) {
    std::vector<std::string> record;
    for (;;) {
      std::string field;
      if (i < text.size() && text[i] == '"') {
        ++i;
        for (;;) {
          if (i >= text.size()) return fail("unclosed quote");
          if (text[i] == '"') {
            // A doubled quote is one literal quote: the field "b""c" reads as b"c.
            if (i + 1 < text.size() && text[i + 1] == '"') {
              field += '"';
              i += 2;
              continue;
            }
            ++i;
            break;
          }
          field += text[i++];
        }
      } else {
        while (i < text.size() && text[i] != ',' && text[i] != '\n') {
          if (text[i] == '"' || text[i] == '\r') return fail("quote or CR in a bare field");
          field += text[i++];
        }
      }
      record.push_back(field);
      // The last record needs its LF too: "a,b" fails at offset 3. Empty text holds no records,
      // while a lone LF is one record with one empty field.
      if (i >= text.size()) return fail("record without its line end");
      if (text[i] == ',') {
        ++i;
        continue;
      }
      // Only a quoted field gets here with other text, as a bare one stops at a comma or LF. "a"b
      // fails at offset 3.
      if (text[i] != '\n') return fail("text after a closing quote");
      ++i;
      break;
    }
    records.push_back(std::move(record));
  }
  return records;
}

std::vector<std::size_t> control_bytes(const std::string& text) {
  std::vector<std::size_t> found;
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      if ((b < 0x20 && b != '\n') || b == 0x7F) found.push_back(i);
      ++i;
      continue;
    }
    // 0 marks a byte that cannot lead a sequence: a stray continuation byte, or C0 and C1, which
    // could only start overlong forms.
    std::size_t length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 ? 2 : 0;
    bool ok = length != 0 && b <= 0xF4 && i + length <= text.size();
    for (std::size_t k = 1; ok && k < length; ++k)
      ok = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
    // C2 80 to C2 9F encode U+0080 to U+009F. Only one byte is then skipped, so C2 9B yields both
    // offsets, the second as a stray continuation byte.
    if (ok && b == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) ok = false;  // C1
    if (!ok) {
      found.push_back(i);
      ++i;
    } else {
      i += length;
    }
  }
  return found;
}

std::size_t code_points(const std::string& line) {
  std::size_t n = 0;
  // Counts every byte except continuation bytes (10xxxxxx): C3 A9 adds 1. A combining mark counts
  // on its own, so this is not a display width.
  for (char c : line) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

}  // namespace quintavo::e2e
