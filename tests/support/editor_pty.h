// SPDX-License-Identifier: GPL-3.0-or-later
// The real editor in a pseudo-terminal of our own: keys in, raw output out, its terminal modes
// readable at any time, and the child's limits and user set before the exec.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quintavo::reliability {

struct launch_options {
  std::string run_directory;         // OTHERRUN
  std::string start_directory;       // the editor's working directory
  std::optional<rlim_t> open_files;  // RLIMIT_NOFILE, soft and hard, set in the child
  std::optional<uid_t> user;         // with `group`: the child drops root to this user
  gid_t group = 0;
  std::vector<std::string> environment;  // NAME=value, added to the fixed ones
  std::string binary;                    // the editor to run; empty: the one built with the tests
  std::vector<std::string> arguments;    // after the program's name
  int rows = 25;
  int columns = 80;
  // False: the pty is only standard input and output, as under a supervisor that starts the
  // editor in a session of its own; closing it then sends no SIGHUP.
  bool controlling_terminal = true;
};

// The editor built with the tests.
const char* built_editor();

class editor_pty {
 public:
  // Starts the editor; throws std::runtime_error when the pty or the fork fails.
  explicit editor_pty(const launch_options& options);
  // Kills and reaps the editor if it still runs.
  ~editor_pty();
  editor_pty(const editor_pty&) = delete;
  editor_pty& operator=(const editor_pty&) = delete;

  pid_t pid() const noexcept { return pid_; }

  // Writes the keys into the terminal, waiting while its input queue is full; stops early
  // when the editor has ended.
  void type(std::string_view keys);

  // Reads output until `text` has appeared anywhere in it; false at the timeout or when the
  // editor ends first.
  bool wait_for(std::string_view text,
                std::chrono::milliseconds timeout = std::chrono::seconds(20));

  // Reads what the editor has written so far without waiting.
  void pump();

  // Keeps reading the editor's output for `time`, or until it ends.
  void pump_for(std::chrono::microseconds time);

  // Keeps reading the editor's output until `fd` has something to read (true), the timeout
  // passes or the editor ends (false).
  bool pump_until(int fd, std::chrono::microseconds timeout);

  // Waits for the editor to end, reading its output meanwhile; the raw wait status, or
  // nullopt at the timeout (the editor is then killed).
  std::optional<int> wait(std::chrono::milliseconds timeout = std::chrono::seconds(20));

  // SIGKILL now; wait() reaps it.
  void kill_now();

  // Closes our side of the pty: the terminal goes away under the editor.
  void hang_up();

  bool running();

  // Everything the editor has written, as raw bytes.
  const std::string& output() const noexcept { return output_; }

  // The terminal's modes as they stand now (the slave side stays open here all along), and
  // as they were before the editor started.
  termios modes() const;
  const termios& modes_before() const noexcept { return modes_before_; }

 private:
  void reap(int status);

  int master_ = -1;
  int slave_ = -1;
  pid_t pid_ = -1;
  int pidfd_ = -1;  // readable once the editor has ended
  std::optional<int> status_;
  std::string output_;
  termios modes_before_{};
};

bool same_modes(const termios& a, const termios& b);

// A readable account of a wait status: "exit 0", "signal 9".
std::string describe_status(int status);

// The text from "Runtime error " up to the line end, or empty when there is none.
std::string report_line(const std::string& output);

// What the editor left unrestored on its terminal, in words (empty when nothing): the modes,
// the alternate screen, mouse reporting, the Alt-key setting; and whether a report line came
// only after the screen was given back.
std::string terminal_left_unrestored(const editor_pty& editor);

// Sanitizer or runtime reports in the output, or empty.
std::string sanitizer_report(const std::string& output);

}  // namespace quintavo::reliability
