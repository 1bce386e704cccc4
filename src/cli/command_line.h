// What the command line asks for. Options come first or anywhere before "--"; after "--"
// every argument is an operand.
#pragma once

#include <string>
#include <vector>

#include "cli/list.h"

namespace quintavo {

enum class run_mode { edit, help, version, list, set, check, usage_error };

struct command_line {
  run_mode mode = run_mode::edit;
  list_format format = list_format::text;
  std::vector<std::string> operands;  // program names or wildcards; for --set its three
  std::string problem;                // for usage_error: what is wrong, or empty
};

command_line parse_command_line(int argc, const char* const* argv);

// One line, for a wrong argument.
inline constexpr const char* usage_line =
    "usage: quintavo [PROGRAM...] | --list [--format=text|csv|json] [PROGRAM...] | "
    "--set PROGRAM LEVEL [COMMENT] | --help | --version\n";

inline constexpr const char* synopsis =
    "usage: quintavo [PROGRAM...]\n"
    "       quintavo --list [--format=text|csv|json] [PROGRAM...]\n"
    "       quintavo --check [--format=text|json] [PROGRAM...]\n"
    "       quintavo --set PROGRAM LEVEL [COMMENT]\n"
    "       quintavo --help | --version\n";

}  // namespace quintavo
