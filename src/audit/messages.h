// The one-line messages of the modes without a screen, on standard error.
#pragma once

#include <cstdio>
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

// "quintavo: Runtime error NNN at PLACE"
void report_failure(std::FILE* err, const io_error& e);

// Programs named on the command line: the arguments as given, and the masks they make (each
// argument as written, and as the screen glyphs it may spell).
struct named_programs {
  std::vector<std::string> arguments;
  program_masks masks;
};
named_programs name_programs(std::vector<std::string> arguments);

// "quintavo: no program file in RUN matches A, B"
void report_no_match(std::FILE* err, std::string_view run_directory, const named_programs& named);

}  // namespace quintavo
