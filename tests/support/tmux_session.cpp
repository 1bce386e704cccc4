// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/tmux_session.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

namespace quintavo::e2e {

// Lets a test run a program in a private tmux server, type at it, and read its screen or a
// recording of its output. Requests pass through tmux() to run_command, which hands one line to
// sh, so free text goes through shell_quote first. There a quote inside the text closes the
// string, adds an escaped quote and opens it again: it's becomes 'it'\''s'. Nothing signals that a
// program has answered, so the waiting functions poll. The destructor needs a live server to learn
// the socket path and pane pids, so it asks before killing anything.
std::string shell_quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

// Only standard output is collected; a caller that wants error text adds 2>&1 to the line. The
// pipe is read to its end before pclose, so a program with much output never blocks on a full
// pipe.
command_result run_command(const std::string& command_line) {
  command_result result;
  FILE* pipe = popen(command_line.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("popen failed: " + command_line);
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
  const int status = pclose(pipe);
  // -1 marks a shell that did not exit by itself, for example one killed by a signal.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

void kill_sessions_led_by(const std::string& leaders) {
  std::istringstream in(leaders);
  std::vector<long> led;
  // Reading stops at the first word that is not a number, so an empty or failed listing gives no
  // leaders. Pids 0 and 1 are dropped: session 0 is what kernel threads report, and 1 is init.
  for (long pid = 0; in >> pid;)
    if (pid > 1) led.push_back(pid);
  if (led.empty()) return;
  // Never throws: destructors call it.
  std::error_code ec;
  // The error_code forms of the constructor and increment report failure in ec, which ends the
  // walk without an exception.
  for (auto it = std::filesystem::directory_iterator("/proc", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::filesystem::directory_entry& entry = *it;
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    // A process may end between the directory listing and this read; it is then skipped.
    if (!std::getline(stat, line)) continue;
    // pid (comm) state ppid pgrp session: comm may hold spaces and parentheses.
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    // With "42 (a) b) S 1 42 40" the rest after the last parenthesis is " S 1 42 40": state S,
    // parent 1, group 42, session 40.
    std::istringstream fields(line.substr(close + 1));
    std::string state;
    long ppid = 0, group = 0, session = 0;
    if (!(fields >> state >> ppid >> group >> session)) continue;
    // Matching the session rather than the parent or group also finds background jobs and orphans
    // of the pane. A process that called setsid has left the session and is not matched.
    if (std::find(led.begin(), led.end(), session) != led.end())
      ::kill(static_cast<pid_t>(std::stol(name)), SIGKILL);
  }
}

// "a\n\nb\n" gives "a", "" and "b": empty lines inside count, the final line end adds none.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// server goes in unquoted because it holds an option and its value, such as "-L name".
std::string tmux_program(const std::string& server, const std::string& config) {
  return "env -u TMUX SHELL=/bin/sh tmux " + server + " -f " + shell_quote(config);
}

// The path is quoted for the inner script, then the whole script for the outer shell. The trailing
// sh becomes $0, so the command line appended by the caller arrives as "$@". exec keeps the
// process, which makes $$ the program's own pid.
std::string exec_writing_pid(const std::filesystem::path& pid_file) {
  return "sh -c " + shell_quote("echo $$ > " + shell_quote(pid_file.string()) + "; exec \"$@\"") +
         " sh ";
}

int read_pid_file(const std::filesystem::path& pid_file, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  do {
    std::ifstream in(pid_file);
    int pid = -1;
    // The line is whole once its line end is there.
    std::string line;
    // Text that is not a number gives 0 from atoi, which counts as not written yet.
    if (std::getline(in, line) && !in.eof() && (pid = std::atoi(line.c_str())) > 0) return pid;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < deadline);
  return -1;
}

namespace {
// Numbers the sessions of this process; together with the pid it keeps socket names of parallel
// test runs apart.
std::atomic<int> sessions{0};
}

tmux_session::tmux_session(const std::string& command, int width, int height)
    : socket_("quintavo-e2e-" + std::to_string(getpid()) + "-" + std::to_string(sessions++)) {
  // Unlike in tmux(), errors are merged into the output here, so the exception can say why tmux
  // refused.
  const auto result =
      run_command(tmux_program("-L " + socket_) + " new-session -d -x " + std::to_string(width) +
                  " -y " + std::to_string(height) + " " + shell_quote(command) + " 2>&1");
  if (result.status != 0) throw std::runtime_error("tmux new-session failed: " + result.output);
}

tmux_session::~tmux_session() {
  std::string socket_path = tmux("display-message -p '#{socket_path}'");
  if (!socket_path.empty() && socket_path.back() == '\n') socket_path.pop_back();
  // Must come before kill-server, which would take the list of pids with it.
  kill_sessions_led_by(tmux(list_pane_pids));
  tmux("kill-server");
  // tmux leaves the socket file behind.
  if (!socket_path.empty()) ::unlink(socket_path.c_str());
}

// Errors are discarded and the status is ignored: a failed request looks like an empty answer.
std::string tmux_session::tmux(const std::string& arguments) {
  return run_command(tmux_program("-L " + socket_) + " " + arguments + " 2>/dev/null").output;
}

// -l stops tmux from reading the text as key names, so "Enter" types five letters; -- lets the
// text begin with a dash.
void tmux_session::type(std::string_view text) { tmux("send-keys -l -- " + shell_quote(text)); }

void tmux_session::press(std::string_view key_name) {
  tmux("send-keys -- " + shell_quote(key_name));
}

void tmux_session::paste(std::string_view text) {
  char path[] = "/tmp/quintavo-paste-XXXXXX";
  const int fd = ::mkstemp(path);
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  // A short write counts as a failure; the throw waits until the file is closed and removed.
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  if (written) {
    tmux("load-buffer -b pasted " + shell_quote(path));
    // -p: in brackets if asked for; line feeds go as CR, as terminals paste them.
    tmux("paste-buffer -p -d -b pasted");
  }
  ::unlink(path);
  if (!written) throw std::runtime_error("could not write the text to paste");
}

void tmux_session::resize(int width, int height) {
  tmux("resize-window -x " + std::to_string(width) + " -y " + std::to_string(height));
}

// The path is quoted twice, for the shell run_command starts and for the one tmux starts.
void tmux_session::record_output(const std::filesystem::path& file) {
  tmux("pipe-pane -o " + shell_quote("cat >> " + shell_quote(file.string())));
}

std::string tmux_session::capture(bool escapes) {
  return tmux(std::string("capture-pane -p") + (escapes ? " -e" : ""));
}

// Looks at the visible rows only, joined by line ends, so text that wraps onto a second row is not
// found.
bool tmux_session::wait_for(std::string_view text, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  do {
    if (capture().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

std::optional<std::string> wait_for_file(const std::filesystem::path& path,
                                         std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  do {
    std::ifstream in(path, std::ios::binary);
    std::string contents(std::istreambuf_iterator<char>(in), {});
    // A missing file reads as empty, so both cases keep polling.
    if (!contents.empty()) return contents;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < deadline);
  return std::nullopt;
}

std::string read_when_quiet(const std::filesystem::path& recording) {
  const auto read = [&recording] {
    std::ifstream in(recording, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  std::string bytes = read();
  for (int quiet = 0; quiet < 3;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::string now = read();
    // Three equal reads in a row, 100 ms apart, count as quiet; any change starts the count again.
    // There is no timeout, so a program that keeps writing keeps this waiting.
    quiet = now == bytes ? quiet + 1 : 0;
    bytes = std::move(now);
  }
  return bytes;
}

}  // namespace quintavo::e2e
