// SPDX-License-Identifier: GPL-3.0-or-later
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

// Writes the list of the programs named (every one when none is) to a file in a private
// directory (platform/private_directory.h), runs the editor on it, and once the editor ends well
// with the file changed, saves what the rows change. A bad row names its line on standard error
// and asks on the terminal to edit again or exit; a record changed since it was read is not
// saved and is named. Diff lines of what was saved go to `out`.
// From the moment the file is found changed until every row is saved the edit is kept, whatever
// ends the run: every way out that does not save it all (an exit at the question, a failed
// editor, a failed save, a record changed meanwhile, INT, TERM or HUP) says and logs "the edit
// is kept in PATH: ..." with how many of its changed rows were saved. INT, TERM and HUP stop the
// run in order (after the save under way; while the editor runs, at once): the outcome then
// carries the signal to end by. Status 0: saved, or nothing to save; 1: the editor failed, or a
// record changed meanwhile; 2: a name matches no program file, or exit with bad rows; else the
// number of a failed read or save, as --apply.
mode_outcome run_list_in_editor(const std::string& run_directory, const named_programs& only,
                                bool utf8, std::FILE* out);

}  // namespace quintavo
