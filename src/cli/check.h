// SPDX-License-Identifier: GPL-3.0-or-later
// Which records are broken: each program's record read as the editor reads it, and the record
// files of the run directory, one finding a line. Writes nothing.
#pragma once

#include <cstdio>
#include <string>

#include "cli/list.h"
#include "cli/messages.h"

namespace quintavo {

// One line per finding, "PROGRAM: RECORD: what" ("-" for no program, "note: " before a note),
// in the walk's order of the programs, then the records without one; with json, one array of
// objects, one a line, as --list writes it (csv is not a format of the check: text is written).
// A record shared by several programs is checked once, under the first of them.
// Problems: a record that cannot be read, is not a regular file or fails to load; a level the
// editor refuses; a comment the reader loses to an LF line end, or longer than the editor keeps;
// not hidden (where the file system keeps the attribute); record files that differ only in case.
// Notes: a record shared by several programs; with no programs named, a record without one.
// Status 0 when no finding is a problem, 1 when one is; 2 when a name matches no program file
// (a line for each, after the findings of the others); the run directory's number when it
// cannot be entered or read, with nothing written to `out`.
// With check_notes::left_out (--quiet) the notes are not written, the problems are.
enum class check_notes { printed, left_out };
mode_outcome run_check(const std::string& run_directory, list_format format,
                       const named_programs& only, std::FILE* out,
                       check_notes notes = check_notes::printed);

}  // namespace quintavo
