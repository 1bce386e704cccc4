// SPDX-License-Identifier: GPL-3.0-or-later
// The one-line messages of the modes without a screen, on standard error.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "platform/io_error.h"
#include "records/program_files.h"

namespace quintavo {

// Outside text made safe for a terminal, as the report line makes its place.
std::string terminal_safe(std::string_view text);

// How a mode ended, in the words the rows of the table of modes give each status: a row names
// the ends its mode has, and the number each gives is the same for every mode.
enum class mode_end {
  done,               // 0
  invalid_levels,     // 1: --list read a level the editor refuses
  problems,           // 1: --check found a problem
  would_change,       // 1: a dry run with --exit-code that would change something
  changed_meanwhile,  // 1: a record another changed between its check and its write
  editor_failed,      // 1: --edit's editor failed
  no_terminal,        // 1: the screen could not be set up
  unforeseen,         // 1: a failure of no mode's own (memory gone, say); any mode, said
  wrong_argument,     // 2: a wrong argument or option, a PROGRAM that matches no program file
  refused,            // 2: bad rows, or records no save can take: nothing written
  no_run_directory,   // its number, 3 or 5: the run directory cannot be entered or read
  failed,             // its number, NNN: a DOS error number (a read, a save, the output)
  ctrl_break,         // 255
};

// How a mode without a screen ends: how, with its number for a DOS error, and, unless it
// succeeded, its lines for standard error (without "quintavo: " and the line end; several are
// separated by LF), which main writes.
struct mode_outcome {
  mode_end end = mode_end::done;
  int number = 0;  // of no_run_directory and failed: the DOS error number
  std::string message = {};
  // A stop (INT, TERM, HUP) the mode ended on in order: once its lines are said, the process
  // ends by this signal, as it would have at once.
  int signal_number = 0;

  bool done() const noexcept { return end == mode_end::done; }
  // The exit status it ends the process with.
  int status() const noexcept;
};

// The exit status of an end, or -1 where it is the end's DOS error number.
constexpr int status_of(mode_end end) {
  switch (end) {
    case mode_end::done: return 0;
    case mode_end::wrong_argument:
    case mode_end::refused: return 2;
    case mode_end::no_run_directory:
    case mode_end::failed: return -1;
    case mode_end::ctrl_break: return 255;
    case mode_end::invalid_levels:
    case mode_end::problems:
    case mode_end::would_change:
    case mode_end::changed_meanwhile:
    case mode_end::editor_failed:
    case mode_end::no_terminal:
    case mode_end::unforeseen: return 1;
  }
  return -1;
}

// A DOS error number as an end: the run directory's for 3 and 5 (cannot be entered or read).
mode_outcome failed_with(int number, std::string message = {});
mode_outcome run_directory_failed_with(int number, std::string message = {});

// "Runtime error NNN at PLACE", with its number; for the default run directory missing, a second
// line saying how to name another.
mode_outcome failure_outcome(const io_error& e);
// As failure_outcome, for a failure to enter or read the run directory: 3 and 5 are its own.
mode_outcome run_directory_failure(const io_error& e);

// Writes `text` to `out`; false when the write failed, whose errno is kept for flush_output
// (the first failure's, whatever errno holds by the time the output is flushed).
bool write_output(std::FILE* out, std::string_view text);

// Flushes what was written to `out`; status 0, or the number of the failed write with
// "writing WHAT: REASON", the reason the write's own errno.
mode_outcome flush_output(std::FILE* out, std::string_view what);

// As flush_output, but a failure flush_output returned already is none: the mode has said it.
mode_outcome flush_output_unsaid(std::FILE* out, std::string_view what);

// Programs named on the command line: the arguments as given, and the masks they make (each
// argument as written, and as the screen glyphs it may spell), of each argument and of all.
struct named_programs {
  std::vector<std::string> arguments;
  std::vector<program_masks> each;
  program_masks masks;
};
named_programs name_programs(std::vector<std::string> arguments);

// The arguments that none of the program files met so far matches.
class unmatched_programs {
 public:
  // Its own copy of the names: a few strings, and no reference that could outlive them.
  explicit unmatched_programs(named_programs named);

  void met(std::string_view program);
  bool empty() const noexcept { return left_.empty(); }

  // "no program file in RUN matches NAME", one line for each, status 2.
  mode_outcome outcome(std::string_view run_directory) const;

 private:
  named_programs named_;
  std::vector<std::size_t> left_;  // indexes into the arguments
};

}  // namespace quintavo
