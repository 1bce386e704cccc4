// SPDX-License-Identifier: GPL-3.0-or-later
// Records from a script: the level and comment of the programs named, saved as confirming them
// in the editor saves them, and the rules a level and a comment given on the command line or in
// a file obey.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "cli/change_lines.h"
#include "cli/messages.h"

namespace quintavo {

struct set_request {
  std::string program;  // a name or DOS wildcards
  std::string level;
  std::optional<std::string> comment;  // none: the stored comment stays
};

// A whole number in the level range (record_limits.h) in decimal digits (leading zeros allowed, no
// sign).
std::optional<std::int16_t> parse_set_level(std::string_view text);
// "the level "TEXT" is not a whole number from 0 to 10".
std::string level_problem(std::string_view text);

// Every program file the name or wildcards match, in the walk's order, each record once (programs
// of other extensions may share one). Status 0 when saved, or when a record already held these
// bytes (nothing written, nothing said); 2 for bad usage or no program matching, with nothing
// written; otherwise the error number of the failed save, the old record whole, with the
// records saved before it named. A save made without the run directory's lock (held by another
// process past the bound) succeeds with a message saying so. The diff lines, or with a dry run
// what would change, go to `out`.
mode_outcome run_set(const std::string& run_directory, const set_request& request,
                     const change_style& style = {}, std::FILE* out = stdout);

}  // namespace quintavo
