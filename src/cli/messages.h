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
std::string visible(std::string_view text);

// How a mode without a screen ends: its exit status and, unless it succeeded, its lines for
// standard error (without "quintavo: " and the line end; several are separated by LF), which
// main writes.
struct mode_outcome {
  int status = 0;
  std::string message;
  // A stop (INT, TERM, HUP) the mode ended on in order: once its lines are said, the process
  // ends by this signal, as it would have at once.
  int signal_number = 0;
};

// "Runtime error NNN at PLACE", with its number; for the default run directory missing, a second
// line saying how to name another.
mode_outcome failure_outcome(const io_error& e);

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
