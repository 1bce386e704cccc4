// The list in the user's own editor: the records of the run directory written as the CSV
// --list writes, edited, checked as --apply checks a file, and saved only where nobody changed
// a record since it was read.
#pragma once

#include <cstdio>
#include <string>

#include "cli/messages.h"

namespace quintavo {

// The command that edits: VISUAL, else EDITOR, else "editor" when PATH has one, else "vi".
std::string chosen_editor();

// Writes the list of the programs named (every one when none is) to a private file, runs the
// editor on it, and once the editor ends well with the file changed, saves what the rows change.
// A bad row names its line on `err` and asks on the terminal to edit again or exit; a record
// changed since it was read is not saved and is named. Diff lines of what was saved go to
// `out`. The file is removed unless it holds an edit not saved, whose path is then said.
// Status 0: saved, or nothing to save; 1: the editor failed, or a record changed meanwhile; 2:
// a name matches no program file, or exit with bad rows; else the number of a failed read or
// save, as --apply.
mode_outcome run_edit_list(const std::string& run_directory, const named_programs& only, bool utf8,
                           std::FILE* out, std::FILE* err);

}  // namespace quintavo
