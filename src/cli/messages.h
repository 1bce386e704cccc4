// The one-line messages of the modes without a screen, on standard error.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/io_error.h"
#include "records/program_files.h"

namespace quintavo {

// The error number in words: "disk full", "access denied", ...
std::string_view error_words(int number);

// Outside text made safe for a terminal, as the report line makes its place.
std::string visible(std::string_view text);

// How a mode without a screen ends: its exit status and, unless it succeeded, one line for
// standard error (without "quintavo: " and the line end), which main writes.
struct mode_outcome {
  int status = 0;
  std::string message;
};

// "Runtime error NNN at PLACE", with its number.
mode_outcome failure_outcome(const io_error& e);

// Programs named on the command line: the arguments as given, and the masks they make (each
// argument as written, and as the screen glyphs it may spell).
struct named_programs {
  std::vector<std::string> arguments;
  program_masks masks;
};
named_programs name_programs(std::vector<std::string> arguments);

// "no program file in RUN matches A, B", status 2.
mode_outcome no_match_outcome(std::string_view run_directory, const named_programs& named);

}  // namespace quintavo
