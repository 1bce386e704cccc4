// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/shell_command.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "platform/failure.h"
#include "platform/io_error.h"
#include "platform/noted_stops.h"
#include "platform/signals.h"

namespace quintavo {

namespace {

// INT and QUIT ignored for its scope, pushed on the chain of handlers over whatever is there;
// what the process had before comes back at its end.
class terminal_keys_ignored {
 public:
  terminal_keys_ignored()
      : int_(push_signal_handler(SIGINT, SIG_IGN)), quit_(push_signal_handler(SIGQUIT, SIG_IGN)) {}
  ~terminal_keys_ignored() {
    if (quit_) pop_signal_handler(SIGQUIT);
    if (int_) pop_signal_handler(SIGINT);
  }
  terminal_keys_ignored(const terminal_keys_ignored&) = delete;
  terminal_keys_ignored& operator=(const terminal_keys_ignored&) = delete;

  // The signals the command takes back at their default: those this process did not find
  // ignored (a parent's nohup or trap stays in force for the command too).
  sigset_t for_default() const {
    sigset_t set;
    sigemptyset(&set);
    if (int_) sigaddset(&set, SIGINT);
    if (quit_) sigaddset(&set, SIGQUIT);
    return set;
  }

 private:
  bool int_;   // pushed: not ignored at start
  bool quit_;  // the same for QUIT
};

}  // namespace

unique_fd hold_current_directory() {
  return unique_fd(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

command_end run_shell_command(std::string_view command, const std::string& argument,
                              const unique_fd& directory) {
  const std::string script = std::string(command) + " \"$1\"";
  const char* const argv[] = {"sh", "-c", script.c_str(), "sh", argument.c_str(), nullptr};
  const terminal_keys_ignored keys;
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  const sigset_t defaults = keys.for_default();
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (directory) posix_spawn_file_actions_addfchdir_np(&actions, directory.get());
  pid_t pid = -1;
  const int err = ::posix_spawn(&pid, "/bin/sh", &actions, &attributes,
                                const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (err != 0) throw_failure(err, "starting ", command);
  // Its end, or a stop noted meanwhile, whichever comes first, without missing a stop that
  // comes just before the wait begins.
  if (const unique_fd child(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))); child) {
    if (!wait_readable_unless(child.get(), [] { return pending_stop_signal() != 0; }))
      return {.stopped_by = pending_stop_signal()};
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw_last_failure("waiting for ", command);
    if (const int stop = pending_stop_signal(); stop != 0) return {.stopped_by = stop};
  }
  if (WIFEXITED(status)) return {.exited = true, .status = WEXITSTATUS(status)};
  return {.signal_number = WIFSIGNALED(status) ? WTERMSIG(status) : 0};
}

bool command_on_path(std::string_view name) {
  const char* path = std::getenv("PATH");
  const std::string_view directories = path != nullptr ? path : "/usr/bin:/bin";
  for (std::size_t start = 0; start <= directories.size();) {
    std::size_t end = directories.find(':', start);
    if (end == std::string_view::npos) end = directories.size();
    std::string directory(directories.substr(start, end - start));
    if (directory.empty()) directory = ".";
    const std::string file = directory + "/" + std::string(name);
    if (::access(file.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace quintavo
