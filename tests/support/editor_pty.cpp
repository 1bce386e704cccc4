// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/editor_pty.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "support/tmux_session.h"

namespace quintavo::reliability {

namespace {

using clock_type = std::chrono::steady_clock;

// An entry without "=" counts as a name as a whole: find gives npos, and substr then takes
// everything.
std::string name_of(const std::string& entry) { return entry.substr(0, entry.find('=')); }

// Built before the fork: the child may only make async-signal-safe calls.
std::vector<std::string> child_environment(const launch_options& options) {
  // The caller's entries go in first and add skips a name already present, so they win over the
  // fixed ones: with TERM=dumb in the options, the TERM entry below is dropped.
  std::vector<std::string> env = options.environment;
  const auto add = [&env](const std::string& entry) {
    for (const std::string& e : env)
      if (name_of(e) == name_of(entry)) return;
    env.push_back(entry);
  };
  add("OTHERRUN=" + options.run_directory);
  add("TERM=xterm-256color");
  add("LC_ALL=C.UTF-8");
  add("HOME=/nonexistent");
  add("PATH=/usr/bin:/bin");
  // execve gets only this list, so a variable of the test's own environment reaches the editor
  // only when it is copied here.
  for (const char* passed : {"ASAN_OPTIONS", "UBSAN_OPTIONS"})
    if (const char* value = std::getenv(passed)) add(std::string(passed) + "=" + value);
  return env;
}

}  // namespace

const char* built_editor() { return QUINTAVO_BINARY; }

editor_pty::editor_pty(const launch_options& options) {
  winsize size{};
  size.ws_row = static_cast<unsigned short>(options.rows);
  size.ws_col = static_cast<unsigned short>(options.columns);
  if (::openpty(&master_, &slave_, nullptr, nullptr, &size) != 0)
    throw std::runtime_error(std::string("openpty: ") + std::strerror(errno));
  ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
  ::fcntl(master_, F_SETFD, FD_CLOEXEC);
  ::tcgetattr(slave_, &modes_before_);

  const std::vector<std::string> env = child_environment(options);
  std::vector<char*> envp;
  // The pointers lead into the strings of env, which must stay unchanged until the exec in the
  // child.
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  // The build may lie where no other user can reach it (a clone in a 0700 directory).
  if (options.user && options.binary.empty())
    throw std::logic_error("a run as another user needs its copy of the binary (other_user.h)");
  const std::string binary = options.binary.empty() ? built_editor() : options.binary;
  std::vector<char*> argv{const_cast<char*>(binary.c_str())};
  for (const std::string& a : options.arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  rlimit files{};
  if (options.open_files) files.rlim_cur = files.rlim_max = *options.open_files;

  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  // The steps below stand in a fixed order, and each checked one that fails has its own exit code,
  // so describe_status tells a failed start (exit 124 to 127) by its step.
  if (pid_ == 0) {
    ::setsid();
    // TIOCSCTTY works only for a session leader without a terminal, hence after setsid.
    if (options.controlling_terminal) ::ioctl(slave_, TIOCSCTTY, 0);
    // The slave becomes standard input, output and error before close_range drops the rest, the
    // child's copies of both pty ends included. A master left open in the child would keep the
    // terminal alive after hang_up.
    for (int fd = 0; fd <= 2; ++fd) ::dup2(slave_, fd);
    ::close_range(3, ~0U, 0);
    if (::chdir(options.start_directory.c_str()) != 0) ::_exit(126);
    if (options.open_files && ::setrlimit(RLIMIT_NOFILE, &files) != 0) ::_exit(125);
    if (options.user) {
      // The user goes last: after setuid the process may no longer change its groups, nor raise a
      // hard limit above.
      if (::setgroups(0, nullptr) != 0 || ::setgid(options.group) != 0 ||
          ::setuid(*options.user) != 0)
        ::_exit(124);
    }
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
}

editor_pty::~editor_pty() {
  // A set status_ means the child is already reaped, and its pid may by then belong to another
  // process.
  if (!status_ && pid_ > 0) {
    // The editor leads a session of its own: what it started ends with it.
    e2e::kill_sessions_led_by(std::to_string(pid_));
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (master_ >= 0) ::close(master_);
  if (slave_ >= 0) ::close(slave_);
  if (pidfd_ >= 0) ::close(pidfd_);
}

void editor_pty::reap(int status) { status_ = status; }

bool editor_pty::running() {
  if (status_) return false;
  int status = 0;
  // waitpid hands out the status only once, so it is stored at once and later calls answer from
  // status_.
  if (::waitpid(pid_, &status, WNOHANG) == pid_) {
    reap(status);
    return false;
  }
  return true;
}

void editor_pty::pump() {
  char buffer[65536];
  for (;;) {
    // The master is non-blocking, so read fails with EAGAIN once everything is drained, and that
    // ends the loop.
    const ssize_t got = ::read(master_, buffer, sizeof buffer);
    if (got > 0) {
      output_.append(buffer, static_cast<std::size_t>(got));
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    return;
  }
}

void editor_pty::pump_for(std::chrono::microseconds time) { (void)pump_until(-1, time); }

bool editor_pty::pump_until(int fd, std::chrono::microseconds timeout) {
  const auto deadline = clock_type::now() + timeout;
  // The slave stays open on this side, so the editor's end does not show as an end of file on the
  // master. The process itself has to be asked, here and in the other waiting loops.
  while (running()) {
    pump();
    auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - clock_type::now());
    if (left.count() <= 0) return false;
    // Without a pidfd the end of the editor shows only by asking: wait in short slices.
    if (pidfd_ < 0) left = std::min<std::chrono::nanoseconds>(left, std::chrono::milliseconds(5));
    // ppoll wants whole seconds and the rest apart: 1,500,000,000 ns become 1 s and 500,000,000
    // ns.
    const timespec wait{static_cast<time_t>(left.count() / 1'000'000'000),
                        static_cast<long>(left.count() % 1'000'000'000)};
    // poll passes over negative descriptors, so a missing pidfd_ or a closed master_ needs no case
    // of its own.
    pollfd p[3] = {{master_, POLLIN, 0}, {pidfd_, POLLIN, 0}, {fd, POLLIN, 0}};
    if (::ppoll(p, fd >= 0 ? 3 : 2, &wait, nullptr) > 0 && fd >= 0 && (p[2].revents & POLLIN) != 0)
      return true;
  }
  return false;
}

void editor_pty::type(std::string_view keys) {
  while (!keys.empty()) {
    const ssize_t put = ::write(master_, keys.data(), keys.size());
    if (put > 0) {
      // A write may take only part of the keys; the rest goes in the next round.
      keys.remove_prefix(static_cast<std::size_t>(put));
      continue;
    }
    if (put < 0 && errno != EAGAIN && errno != EINTR) return;
    // The input queue is full: let the editor read, and keep its output flowing meanwhile.
    pump();
    if (!running()) return;
    // The 10 ms limit brings the loop back to running() even if the queue never drains.
    pollfd p{master_, POLLOUT, 0};
    ::poll(&p, 1, 10);
  }
}

bool editor_pty::wait_for(std::string_view text, std::chrono::milliseconds timeout) {
  const auto deadline = clock_type::now() + timeout;
  for (;;) {
    pump();
    // The search covers everything since the start, so text that appeared before this call matches
    // at once.
    if (output_.find(text) != std::string::npos) return true;
    if (!running()) {
      // The editor may have written its last output between the pump above and its end.
      pump();
      return output_.find(text) != std::string::npos;
    }
    if (clock_type::now() >= deadline) return false;
    pollfd p{master_, POLLIN, 0};
    ::poll(&p, 1, 10);
  }
}

std::optional<int> editor_pty::wait(std::chrono::milliseconds timeout) {
  const auto deadline = clock_type::now() + timeout;
  while (running()) {
    // An editor blocked on a full terminal would never end, so its output is drained while
    // waiting.
    pump();
    if (clock_type::now() >= deadline) {
      kill_now();
      int status = 0;
      ::waitpid(pid_, &status, 0);
      // The status is kept although this call returns nullopt: a second wait() returns it at once,
      // usually as signal 9.
      reap(status);
      pump();
      return std::nullopt;
    }
    pollfd p{master_, POLLIN, 0};
    ::poll(&p, 1, 5);
  }
  pump();
  return status_;
}

void editor_pty::hang_up() {
  // Output still unread would be lost with the master.
  pump();
  if (master_ >= 0) ::close(master_);
  // With -1, pump returns at once on the failed read and the destructor does not close the
  // descriptor again.
  master_ = -1;
}

void editor_pty::kill_now() {
  // Until it is reaped, even an ended child keeps its pid, so the signal cannot hit another
  // process.
  if (!status_) ::kill(pid_, SIGKILL);
}

termios editor_pty::modes() const {
  termios now{};
  ::tcgetattr(slave_, &now);
  return now;
}

bool same_modes(const termios& a, const termios& b) {
  // Compared field by field, since a memcmp of the whole struct would also see padding; c_line is
  // left out.
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
         cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

std::string describe_status(int status) {
  // On Linux a raw status of 256 gives "exit 1" and 9 gives "signal 9".
  if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return "wait status " + std::to_string(status);
}

std::string report_line(const std::string& output) {
  const std::size_t begin = output.find("Runtime error ");
  if (begin == std::string::npos) return {};
  const std::size_t end = output.find_first_of("\r\n", begin);
  return output.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

std::string terminal_left_unrestored(const editor_pty& editor) {
  std::string problems;
  if (!same_modes(editor.modes(), editor.modes_before()))
    problems += "terminal modes differ from before; ";
  const std::string& out = editor.output();
  // Pairs of xterm settings (TERM=xterm-256color above): the last one sent must be the reset.
  struct setting {
    const char* name;
    const char* on;
    const char* off;
  };
  // "1000h" has no prefix so that it also matches at the end of a combined sequence. The Alt-key
  // setting is undone with "r", which restores the value xterm saved, not with "l".
  static const setting settings[] = {{"alternate screen", "\033[?1049h", "\033[?1049l"},
                                     {"mouse reporting", "1000h", "1000l"},
                                     {"mouse motion reporting", "\033[?1002h", "\033[?1002l"},
                                     {"ESC-prefixed Alt keys", "\033[?1036h", "\033[?1036r"},
                                     {"bracketed paste", "\033[?2004h", "\033[?2004l"}};
  for (const setting& s : settings) {
    const std::size_t set = out.rfind(s.on);
    const std::size_t reset = out.rfind(s.off);
    // With "on" last at offset 80 and "off" last at 50 the setting is reported; one never switched
    // on is not.
    if (set != std::string::npos && (reset == std::string::npos || reset < set))
      problems += std::string(s.name) + " left on; ";
  }
  const std::size_t report = out.find("Runtime error ");
  const std::size_t screen_back = out.rfind("\033[?1049l");
  // The last switch back from the alternate screen must come before the first report, or the
  // report was drawn on a screen that then vanished.
  if (report != std::string::npos && (screen_back == std::string::npos || screen_back > report))
    problems += "report line written before the screen was given back; ";
  return problems;
}

std::string sanitizer_report(const std::string& output) {
  for (const char* marker : {"Sanitizer", "runtime error:"}) {
    const std::size_t at = output.find(marker);
    // Some text before the marker is kept for context: a marker at 500 gives offsets 300 to 1500,
    // one at 50 starts at 0.
    if (at != std::string::npos) return output.substr(at > 200 ? at - 200 : 0, 1200);
  }
  return {};
}

}  // namespace quintavo::reliability
