// SPDX-License-Identifier: GPL-3.0-or-later
// The real binary in a real terminal emulator: a private tmux server per session.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quintavo::e2e {

// Single-quoted for sh.
std::string shell_quote(std::string_view text);

// Runs a sh command line; its standard output, and the exit status.
struct command_result {
  int status = -1;
  std::string output;
};
command_result run_command(const std::string& command_line);

// A capture's lines, without their line ends.
std::vector<std::string> lines_of(const std::string& text);

// The tmux command line every test starts with: outside any tmux the suite itself runs in,
// with `config` (no configuration of this machine's by default), and with /bin/sh as the
// shell that starts the panes' commands. tmux takes that shell from $SHELL, so the pane's
// first process would otherwise be each user's login shell, which may or may not exec the
// command it is given.
std::string tmux_program(const std::string& server, const std::string& config = "/dev/null");

// A sh prefix for a program's command line: the program's own pid is written to `pid_file`
// before it runs (sh writes its $$, then execs it), whatever shell runs the command.
std::string exec_writing_pid(const std::filesystem::path& pid_file);
// The pid a program started with exec_writing_pid wrote, once the file holds it; -1 at the
// timeout.
int read_pid_file(const std::filesystem::path& pid_file,
                  std::chrono::milliseconds timeout = std::chrono::seconds(30));

// Kills (SIGKILL) every process of the sessions led by `leaders` (pids, whitespace-separated, as
// `tmux list-panes -a -F '#{pane_pid}'` prints a server's panes): a program that ignores SIGHUP
// and SIGTERM would outlive its terminal. Call it before kill-server.
void kill_sessions_led_by(const std::string& leaders);
// The tmux arguments that list those pids.
inline constexpr const char* list_pane_pids = "list-panes -a -F '#{pane_pid}'";

class tmux_session {
 public:
  // Starts `command` (a sh command line) in a detached width x height pane, run by /bin/sh
  // whatever the user's shell.
  tmux_session(const std::string& command, int width = 80, int height = 25);
  ~tmux_session();
  tmux_session(const tmux_session&) = delete;
  tmux_session& operator=(const tmux_session&) = delete;

  // Typed literally, byte by byte, as a user would.
  void type(std::string_view text);
  // tmux key names: Enter, Escape, BSpace, Left, F1, C-c ...
  void press(std::string_view key_name);
  // Pasted as a terminal pastes (line ends as CR), in brackets when the program asked for
  // bracketed paste.
  void paste(std::string_view text);

  // The window's new size, as a user drags it; its program gets SIGWINCH.
  void resize(int width, int height);

  // From now on every byte the pane's program writes is added to `file`.
  void record_output(const std::filesystem::path& file);

  // The visible pane; with `escapes`, with tmux's SGR sequences for the colours.
  std::string capture(bool escapes = false);
  // Waits until the pane shows `text`; false when it does not within the timeout.
  bool wait_for(std::string_view text,
                std::chrono::milliseconds timeout = std::chrono::seconds(30));

 private:
  std::string tmux(const std::string& arguments);
  std::string socket_;
};

// Polls until the file exists and is not empty; its contents, or nullopt at the timeout.
std::optional<std::string> wait_for_file(
    const std::filesystem::path& path,
    std::chrono::milliseconds timeout = std::chrono::seconds(30));

// What a recording (tmux_session::record_output) holds once it has stopped growing: read after
// the program ended, it is all the program wrote.
std::string read_when_quiet(const std::filesystem::path& recording);

}  // namespace quintavo::e2e
