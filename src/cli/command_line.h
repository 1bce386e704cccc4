// SPDX-License-Identifier: GPL-3.0-or-later
// What the command line asks for, parsed with getopt_long as the core utilities parse theirs:
// options anywhere before "--" (long ones also abbreviated, and with their value after '=' or
// as the next argument), every argument after "--" an operand. An argument that starts with a
// dash and a digit is an operand, so that a negative level reaches the level's own check.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/list.h"

namespace quintavo {

// walk: the records on the screen one after the other; list_in_editor: the list in the user's
// editor.
enum class run_mode {
  walk,
  help,
  version,
  list,
  set,
  check,
  apply,
  browse,
  completion_words,
  list_in_editor,
  remove,
  usage_error
};

struct command_line {
  run_mode mode = run_mode::walk;
  list_format format = list_format::text;
  std::vector<std::string> operands;     // program names or wildcards; for --set its three
  std::optional<std::string> directory;  // -C/--directory: the run directory, over OTHERRUN
  std::string apply_file;                // --apply FILE; "-" for standard input
  bool dry_run = false;                  // -n/--dry-run: write nothing, say what would change
  bool diff = false;                     // --diff: one line per changed record
  bool exit_code = false;                // --exit-code: with -n, status 1 when something would
  bool orphans = false;                  // --orphans: --remove's records without a program
  bool quiet = false;                    // --quiet: --check's notes left out
  bool brief_help = false;               // -h without --help: the short form of the help
  // For usage_error: what is wrong, and whether it is an option getopt_long could not take
  // (said as the core utilities say it, with the pointer to --help on a line of its own).
  std::string problem;
  bool wrong_option = false;
};

command_line parse_command_line(int argc, const char* const* argv);

// The line after a wrong option.
inline constexpr const char* try_help_line = "Try 'quintavo --help' for more information.\n";

}  // namespace quintavo
