// SPDX-License-Identifier: GPL-3.0-or-later
// Many records from a file: the rows of the CSV or JSON that --list writes, every one checked
// before any is written, then the changed records saved as --set saves them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/change_lines.h"
#include "cli/list.h"
#include "cli/messages.h"
#include "cli/packed_plan.h"

namespace quintavo {

// Far more than the rows of any run directory; a bound for input that never ends (/dev/zero).
inline constexpr std::size_t change_file_limit = std::size_t{16} * 1024 * 1024;

// A row holding what --list writes for the stored record (its level and comment as listed) keeps
// that part whatever it holds; a part that differs obeys --set's rules; an empty or missing level
// and a missing comment keep the stored ones. Rows that change nothing are not written.
// Status 0; 2 with a line "FILE:LINE: what" for every bad row (a program that is no program file
// of the run directory, a bad level or comment, a part kept of a record that cannot be read or
// the level of a new one, two rows that set one record differently, a before the record no
// longer holds, the removal of a record another program present uses that no row removes too),
// nothing written; 1 when a record changed between the check and its write, so that it no longer
// holds its row's before (named; nothing written for it, the other rows saved); the
// number of the file's failed read, of the run directory's, or of the failed save (which stops
// the batch, naming the records already saved). `file` "-" is standard input. A JSON line whose
// after is null removes its record, as --remove does.
mode_outcome run_apply(const std::string& run_directory, const std::string& file,
                       const change_style& style, std::FILE* out);

// The rows of a change file, judged as run_apply judges them; no change when any row is bad.
struct change_plan {
  // The program files the changes name, held with them.
  std::unique_ptr<const program_table> programs = {};
  packed_changes changes;
  std::string problems;  // "SOURCE:LINE: PROGRAM: what", a line for each bad row
  std::size_t bad_rows = 0;
};

// run_apply's checks of `text` (its rows and the program files of the current directory, the
// run directory), each row against the record as `stored_of` gives it for its program file:
// read_record_row for --apply, what was read before for an edit of what was read. Throws io_error
// when the run directory cannot be read.
change_plan plan_changes(std::string_view text, const std::string& source,
                         const std::string& run_directory,
                         const std::function<record_row(const std::string&)>& stored_of);

// How a plan's changes are saved, by --apply and --edit alike: `style`, and a record that reads
// as the level and comment a row gives stays as it is, in whatever bytes (a list applied back
// leaves its records as they are; one that only lacks its hidden mark is given the mark).
change_style plan_style(change_style style);

}  // namespace quintavo
