// SPDX-License-Identifier: GPL-3.0-or-later
// A command of the user's own (an editor named in the environment), run as the shell runs it,
// on the terminal as it stands.
#pragma once

#include <string>
#include <string_view>

#include "platform/unique_fd.h"

namespace quintavo {

struct command_end {
  bool exited = false;  // it ended by exit, with `status`; otherwise by `signal_number`
  int status = 0;       // 127: the shell found no such command
  int signal_number = 0;
  // Not waited for to its end: a stop was noted meanwhile (noted_stops.h), and the command may
  // still be running.
  int stopped_by = 0;
};

// The current directory, held to run a command there after the process has moved on.
unique_fd hold_current_directory();

// Runs `sh -c 'COMMAND "$1"' sh ARGUMENT` in `directory` and waits for it: COMMAND as the shell
// reads it (so "emacs -nw" is a command with an option), ARGUMENT one word whatever it holds.
// Meanwhile INT and QUIT are ignored here, as system(3) ignores them: the terminal's keys are
// the command's. A stop noted while it runs ends the wait at once (stopped_by). Throws io_error at
// "starting COMMAND" when no shell can be started.
command_end run_shell_command(std::string_view command, const std::string& argument,
                              const unique_fd& directory);

// Whether an executable file `name` is in one of PATH's directories.
bool command_on_path(std::string_view name);

}  // namespace quintavo
