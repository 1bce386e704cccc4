// SPDX-License-Identifier: GPL-3.0-or-later
// Every mode of the command line in one table, as its name, usage, operands, formats, run
// directory, output policy, exit statuses and run function: the parser, --help (its exit block
// too), the completion's words and the dispatch in main all read it, and a test holds the man
// page to it. A new mode is one more row; the run function of a mode with a screen is main's,
// which fills it in (this room cannot reach the screen).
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
  // On the terminal: the run function is main's, and what it prints is its own.
  screen,
};

// The ends of a mode one status line names, as bits.
constexpr unsigned end_bit(mode_end end) { return 1U << static_cast<unsigned>(end); }
template <typename... Ends>
constexpr unsigned ends_of(Ends... ends) {
  return (end_bit(ends) | ...);
}

// One exit status of a mode: the ends that give it, and what it means for that mode in --help's
// words (lines joined by LF). Its label, as the man page's table heads its row, comes from them.
struct mode_status {
  unsigned ends = 0;  // ends_of(...); all of one label
  std::string_view meaning;

  // "0", "3, 5", "NNN", as the man page's table heads its row.
  constexpr std::string_view label() const {
    for (unsigned end = 0; end < 32; ++end) {
      if ((ends & (1U << end)) != 0) return label_of(static_cast<mode_end>(end));
    }
    return "";
  }
  constexpr bool names(mode_end end) const { return (ends & end_bit(end)) != 0; }

  static constexpr std::string_view label_of(mode_end end) {
    if (end == mode_end::no_run_directory) return "3, 5";
    if (end == mode_end::failed) return "NNN";
    constexpr std::string_view fixed[] = {"0", "1", "2"};
    const int status = status_of(end);
    return status == 255 ? "255" : fixed[status];
  }
};

// Runs a mode without a screen: the command line, the run directory it names, the output.
using mode_function = mode_outcome (*)(const command_line& command,
                                       const std::string& run_directory, std::FILE* out);

struct mode_entry {
  run_mode mode = run_mode::usage_error;
  std::string_view option = {};    // "--list"; empty for the editor, which no option names
  char short_option = 0;           // 'h', 'V', or 0
  std::string_view argument = {};  // the option's own value ("FILE"), or empty
  std::string_view usage = {};     // the usage line after "quintavo "
  std::string_view help = {};      // --help's words of it, lines joined by LF
  std::string_view brief = {};     // -h's words of it: one line
  operand_kind operands = operand_kind::none;
  unsigned formats = no_format;  // format_bits; for a batch, those of its diff
  bool enters_run_directory = false;
  output_policy policy = output_policy::reads_only;
  // What its standard output is, in "writing WHAT: REASON" when a write of it fails (which
  // makes the status that write's error number: NNN among its statuses); empty: it writes none.
  std::string_view output = {};
  mode_function run = nullptr;  // for a mode with a screen, main's (set_screen_run)
  // The exit statuses it ends with, each with the ends that give it: the only ends its run has.
  std::span<const mode_status> statuses = {};
  bool hidden = false;  // not in --help, nor offered by the completion
};

// The options that go with modes, in the order --help names them.
struct option_entry {
  std::string_view name;      // "--format"
  char short_option;          // 'C', 'n', or 0
  std::string_view argument;  // "F", "DIR", or empty
  std::string_view help;
  std::string_view brief;  // -h's words of it: one line
};

std::span<const mode_entry> mode_table();
std::span<const option_entry> option_table();
const mode_entry& mode_of(run_mode mode);

// Gives a mode with a screen its run function, once at start, before any mode runs.
void set_screen_run(run_mode mode, mode_function run);

// The outcome of a mode that has run, with its standard output's: a write of it that failed and
// was not said yet makes the status that write's error number, with "writing OUTPUT: REASON"
// after the mode's own lines. The one place every mode's output is checked.
mode_outcome with_output_checked(const mode_entry& mode, mode_outcome outcome, std::FILE* out);

// Whether the mode's row names the end (an unforeseen failure goes with every mode).
bool row_names(const mode_entry& mode, mode_end end);

// What the bash completion offers, a line each: "option WORD" (WORD ending in '=' when it
// takes a value), "formats MODE F...", "levels N..."; hidden modes left out.
std::string completion_words();

}  // namespace quintavo
