// Every mode of the command line in one table, as its name, usage, operands, formats, run
// directory, output policy and run function: the parser, --help, the completion's words and the
// dispatch in main all read it, and a test holds the man page to it. A new mode is one more
// row (and, for a mode with a screen, one more case where main starts the screen).
#pragma once

#include <cstdio>
#include <span>
#include <string>
#include <string_view>

#include "cli/command_line.h"
#include "cli/messages.h"

namespace quintavo {

// What a mode takes after its options.
enum class operand_kind {
  none,
  programs,  // PROGRAM... (names or wildcards), any number
  set,       // PROGRAM LEVEL [COMMENT]
};

// The formats a mode writes, as bits.
enum format_bits : unsigned {
  no_format = 0,
  text_format = 1,
  csv_format = 2,
  json_format = 4,
};

// How a mode meets its output going away.
enum class output_policy {
  // Killed by SIGPIPE as any filter is; a failed write is its status at the end.
  reads_only,
  // A batch of saves: SIGPIPE ignored, and a diff line that cannot be written stops the batch
  // in order (no further record saved, the directory synced, what was saved named).
  batch,
  // As batch, once the user's editor has run for the last time (which gets SIGPIPE as the
  // caller left it): the mode ignores SIGPIPE itself before its first save.
  batch_after_editor,
};

// Runs a mode without a screen: the command line, the run directory it names, the output.
using mode_function = mode_outcome (*)(const command_line& command,
                                       const std::string& run_directory, std::FILE* out);

struct mode_entry {
  run_mode mode;
  std::string_view option;    // "--list"; empty for the editor, which no option names
  char short_option;          // 'h', 'V', or 0
  std::string_view argument;  // the option's own value ("FILE"), or empty
  std::string_view usage;     // the usage line after "quintavo "
  std::string_view help;      // --help's words of it, lines joined by LF
  operand_kind operands;
  unsigned formats;  // format_bits; for a batch, those of its diff
  bool enters_run_directory;
  output_policy policy;
  mode_function run;  // nullptr: a mode with a screen, which main starts
  // The exit statuses it ends with, as the man page's table writes them ("0", "3, 5", "NNN").
  std::span<const std::string_view> statuses;
  bool hidden = false;  // not in --help, nor offered by the completion
};

// The options that go with modes, in the order --help names them.
struct option_entry {
  std::string_view name;      // "--format"
  char short_option;          // 'C', 'n', or 0
  std::string_view argument;  // "F", "DIR", or empty
  std::string_view help;
};

std::span<const mode_entry> mode_table();
std::span<const option_entry> option_table();
const mode_entry& mode_of(run_mode mode);

// The whole text of --help: the usage lines, every mode and option, and the rest.
std::string help_text();

// What the bash completion offers, a line each: "option WORD" (WORD ending in '=' when it
// takes a value), "formats MODE F...", "levels N..."; hidden modes left out.
std::string completion_words();

}  // namespace quintavo
