// Many records from a file: the rows of the CSV or JSON that --list writes, every one checked
// before any is written, then the changed records saved as --set saves them.
#pragma once

#include <cstdio>
#include <string>

#include "cli/change_batch.h"
#include "cli/messages.h"

namespace quintavo {

// A row holding what --list writes for the stored record (its level and comment as listed) keeps
// that part whatever it holds; a part that differs obeys --set's rules; an empty or missing level
// and a missing comment keep the stored ones. Rows that change nothing are not written.
// Status 0; 2 with a line "FILE:LINE: what" for every bad row (a program that is no program file
// of the run directory, a bad level or comment, a part kept of a record that cannot be read or
// the level of a new one, two rows that set one record differently), nothing written; the
// number of the file's failed read, of the run directory's, or of the failed save (which stops
// the batch, naming the records already saved). `file` "-" is standard input.
mode_outcome run_apply(const std::string& run_directory, const std::string& file,
                       const change_style& style, std::FILE* out);

}  // namespace quintavo
