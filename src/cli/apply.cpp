// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/apply.h"

#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "cli/run_directory.h"
#include "platform/dos_names.h"
#include "platform/input_file.h"
#include "platform/io_error.h"
#include "records/failure_words.h"

namespace quintavo {

// Reads the change file, enters the run directory, lets plan_changes judge the rows, and only when
// none is bad hands the changes one by one to a batch. A failure before the batch returns at once
// with its own outcome; after that the outcome comes from finish(), with a line added for each
// record that changed between check and write. The plan serves twice: for the writes, and for
// finding the rows of those conflicts.
mode_outcome run_apply(const std::string& run_directory, const std::string& file,
                       const change_style& style, std::FILE* out) {
  std::string text;
  try {
    // Read before the run directory is entered, so that a relative path still starts from the
    // caller's directory.
    text = read_input_file(file, change_file_limit);
  } catch (const io_error& e) {
    return failure_outcome(e);
  }
  try {
    enter_run_directory(run_directory);
  } catch (const io_error& e) {
    return run_directory_failure(e);
  }
  const std::string source = terminal_safe(file);
  // Exactly 16777216 bytes still pass; one more is refused before any row is parsed.
  if (text.size() > change_file_limit)
    return {.end = mode_end::refused,
            .message = source +
                       ": more than 16 MiB; --apply takes a file of at most that, nothing written"};
  if (text.find_first_not_of(" \t\r\n") == std::string::npos)
    return {.end = mode_end::refused,
            .message = source +
                       ": it is empty, where the CSV or JSON --list writes was expected; "
                       "nothing written"};

  change_plan plan;
  try {
    plan = plan_changes(text, source, run_directory,
                        [](const std::string& program) { return read_record_row(program); });
  } catch (const io_error& e) {
    return failure_outcome(e);
  }
  // The plan no longer needs the text, so its memory is given up before the writes.
  text = {};
  if (plan.bad_rows > 0) {
    return {.end = mode_end::refused,
            .message = plan.problems + "\nnothing written: " + std::to_string(plan.bad_rows) +
                       " bad row" + (plan.bad_rows == 1 ? "" : "s")};
  }

  reported_batch batch(run_directory, "apply", plan_style(style), out);
  for (const planned_change& change : plan.changes) {
    const std::string record = record_of(change);
    // Null where the row gave no before; otherwise it points into `change` and holds for this turn
    // of the loop only.
    const expected_record* expected = change.expected ? &*change.expected : nullptr;
    const bool going = change.remove ? batch.remove(change.program, record, expected)
                                     : batch.change(change.program, change.level, change.comment,
                                                    change.hidden_mark_only, nullptr, expected);
    if (!going) break;
  }
  // Reached after an early stop too, so conflicts met before it are still named.
  const mode_outcome outcome = batch.finish();
  // A record another writer changed between the check and its write: that row alone not saved,
  // named by its row (found again among the changes: conflicts are few, the changes many).
  std::unordered_map<std::string, std::optional<planned_change>> rows_of;  // in upper case
  // Every conflict gets its key here, whether or not a row is found for it, so the at() below
  // cannot throw.
  for (const std::string& record : batch.changed_meanwhile())
    rows_of.emplace(ascii_upper(record), std::nullopt);
  if (!rows_of.empty()) {
    for (const planned_change& change : plan.changes) {
      const auto it = rows_of.find(ascii_upper(record_of(change)));
      if (it != rows_of.end() && !it->second) it->second = change;
    }
  }
  std::string conflicts;
  for (const std::string& record : batch.changed_meanwhile()) {
    const std::optional<planned_change>& row = rows_of.at(ascii_upper(record));
    if (!conflicts.empty()) conflicts += '\n';
    if (row) {
      conflicts += source + ":" + std::to_string(row->line) + ": ";
      // Empty for a row that removes a record by its own name.
      if (!row->program.empty()) conflicts += terminal_safe(row->program) + ": ";
    }
    const bool removal = row && row->remove;
    conflicts += changed_meanwhile_line(record, "the row's before",
                                        removal ? record_write::removal : record_write::save);
  }
  return with_conflicts(outcome, std::move(conflicts));
}

}  // namespace quintavo
