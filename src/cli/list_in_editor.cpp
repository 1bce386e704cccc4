// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/list_in_editor.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <functional>
#include <optional>
#include <vector>

#include "cli/apply.h"
#include "cli/change_lines.h"
#include "cli/list.h"
#include "cli/packed_reads.h"
#include "cli/run_directory.h"
#include "platform/broken_pipe.h"
#include "platform/io_error.h"
#include "platform/noted_stops.h"
#include "platform/private_directory.h"
#include "platform/said_lines.h"
#include "platform/shell_command.h"
#include "platform/signals.h"
#include "platform/system_log.h"
#include "platform/temp_file.h"
#include "platform/terminal_question.h"
#include "records/access_record.h"
#include "records/program_files.h"
#include "records/read_digest.h"
#include "records/stored_record.h"
#include "text/visible.h"

namespace quintavo {

namespace {

// What the file was made of: its first bytes, and each record as read for them.
struct read_list {
  // In pieces of about 1 MiB, never copied whole as it grows, until it is written to the file;
  // then its size and digest tell it again.
  std::vector<std::string> csv;
  std::size_t csv_size = 0;
  std::array<std::uint8_t, 32> csv_digest{};
  packed_reads reads;  // by program file
};

std::array<std::uint8_t, 32> digest_of_text(std::string_view text) {
  sha256_stream sha;
  sha.add(text);
  return sha.finish();
}

// The list as written, no longer held: whether `text` is it.
bool as_written(const read_list& list, std::string_view text) {
  return text.size() == list.csv_size && digest_of_text(text) == list.csv_digest;
}

void add_to_list(read_list& list, std::string_view bytes) {
  constexpr std::size_t piece = std::size_t{1} << 20;
  if (list.csv.empty() || list.csv.back().size() + bytes.size() > piece) {
    list.csv.emplace_back().reserve(std::max(piece, bytes.size()));
  }
  list.csv.back() += bytes;
}

// The programs named, each record read once with its fingerprint. Throws io_error as the walk.
read_list read_list_for_editor(const std::string& run_directory, const named_programs& only,
                               unmatched_programs& unmatched) {
  read_list list;
  add_to_list(list, csv_header());
  walk_program_files(only.masks, run_directory, [&](const std::string& program) {
    unmatched.met(program);
    const std::string record = access_record_name(program);
    record_read stored = read_record(record);
    const record_fingerprint read = stored.fingerprint();
    record_row row = row_of_read(program, std::move(stored));
    add_to_list(list, csv_row(row));
    list.reads.add(row, read);
  });
  return list;
}

// The edit as it goes: whether the user changed it, and how many of its changed rows are saved.
struct edit_progress {
  private_directory& file;
  bool changed = false;  // the file was found changed: from then on it is kept until all is saved
  bool all_saved = false;
  std::size_t rows = 0;   // the changed rows of the last plan
  std::size_t saved = 0;  // of those, saved or found holding their values already
};

std::string editor_failure(const std::string& editor, const command_end& end) {
  std::string line = "the editor (" + terminal_safe(editor) + ") ";
  if (end.exited) {
    line += end.status == 127 ? "was not found (exit status 127)"
                              : "failed (exit status " + std::to_string(end.status) + ")";
  } else {
    line += "was ended by signal " + std::to_string(end.signal_number);
  }
  return line + ": nothing saved";
}

// The question after bad rows: true to edit again. No terminal, its end, or a stop is an exit.
bool edit_again() {
  for (;;) {
    const auto answer = ask_terminal("What now? (e)dit again, e(x)it without saving: ");
    if (!answer || *answer == "x") return false;
    if (*answer == "e") return true;
  }
}

// Reads the file back; a change found keeps it from then on.
std::string read_back(edit_progress& progress, const read_list& first) {
  std::string text = progress.file.read(change_file_limit);
  if (!as_written(first, text) && !progress.changed) {
    progress.changed = true;
    progress.file.keep();
  }
  return text;
}

// Saves the plan's changes, each only while its record holds what was read, until a stop.
mode_outcome save_plan(const change_plan& plan, const read_list& list,
                       const std::string& run_directory, bool utf8, std::FILE* out,
                       edit_progress& progress) {
  // The editor has run for the last time: from here a reader of the diff lines that goes away is
  // the batch's failed output, never a kill half-way through the saves.
  ignore_broken_pipe();
  progress.rows = plan.changes.size();
  reported_batch batch(run_directory, "edit",
                       plan_style({.diff = true, .format = list_format::text, .utf8 = utf8}), out);
  std::string conflicts;  // a line for each record changed since it was read
  for (const planned_change& change : plan.changes) {
    if (pending_stop_signal() != 0) break;
    const std::string record = record_of(change);
    // An orphan's line was not in the list: what it must hold is its before alone.
    const read_digest* read_before =
        change.program.empty() ? nullptr : list.reads.digest(change.program);
    const expected_record* expected = change.expected ? &*change.expected : nullptr;
    const std::size_t saved = batch.saved().size();
    const std::size_t meanwhile = batch.changed_meanwhile().size();
    // A JSON line whose after is null is a removal here as in --apply, not a rewrite.
    const bool went_on = change.remove
                             ? batch.remove(change.program, record, expected, read_before)
                             : batch.change(change.program, change.level, change.comment,
                                            change.hidden_mark_only, read_before, expected);
    if (batch.saved().size() > saved || (went_on && batch.changed_meanwhile().size() == meanwhile))
      ++progress.saved;
    if (batch.changed_meanwhile().size() > meanwhile) {
      if (!conflicts.empty()) conflicts += '\n';
      conflicts +=
          changed_meanwhile_line(batch.changed_meanwhile().back(), "it was read",
                                 change.remove ? record_write::removal : record_write::save);
    }
    if (!went_on) break;
  }
  const mode_outcome outcome = batch.finish();
  progress.all_saved = progress.saved == progress.rows;
  return with_conflicts(outcome, std::move(conflicts));
}

// Rounds of the editor until the file is saved, left as it was, given up or stopped.
mode_outcome edit_rounds(const read_list& list, const std::string& run_directory, bool utf8,
                         std::FILE* out, edit_progress& progress, const unique_fd& start) {
  const std::string editor = chosen_editor();
  const auto stored_of = [&](const std::string& program) {
    std::optional<record_row> row = list.reads.row(program);
    return row ? std::move(*row) : read_record_row(program);
  };
  const std::string& path = progress.file.path();
  for (;;) {
    if (pending_stop_signal() != 0) return {};  // stopped before the editor was started (again)
    const command_end end = run_shell_command(editor, path, start);
    const std::string text = read_back(progress, list);
    // Stopped while the editor runs: what it saved so far is the edit.
    if (end.stopped_by != 0) return {};
    if (!end.exited || end.status != 0)
      return {.end = mode_end::editor_failed, .message = editor_failure(editor, end)};
    if (!progress.changed) return {.message = "no changes: nothing written"};
    if (text.find_first_not_of(" \t\r\n") == std::string::npos) {
      progress.all_saved = true;
      return {.message = "the list is empty: nothing written"};
    }
    const change_plan plan =
        text.size() > change_file_limit
            ? change_plan{{}, {}, terminal_safe(path) + ": more than 16 MiB, more than any list", 1}
            : plan_changes(text, terminal_safe(path), run_directory, stored_of);
    if (plan.bad_rows == 0) {
      if (plan.changes.empty()) {
        progress.all_saved = true;
        return {.message = "nothing changed: nothing written"};
      }
      return save_plan(plan, list, run_directory, utf8, out, progress);
    }
    say_lines(stderr, plan.problems);
    if (!edit_again()) {
      return {.end = mode_end::refused,
              .message = "nothing written: " + std::to_string(plan.bad_rows) + " bad row" +
                         (plan.bad_rows == 1 ? "" : "s")};
    }
  }
}

// "the edit is kept in PATH: ..." with how much of it was saved.
std::string kept_line(const edit_progress& progress) {
  std::string line = "the edit is kept in " + terminal_safe(progress.file.path()) + ": ";
  if (progress.saved == 0) return line + "nothing saved";
  return line + std::to_string(progress.saved) + " of " + std::to_string(progress.rows) +
         " changed rows saved, " + std::to_string(progress.rows - progress.saved) + " not";
}

// The run's last words on the edit: a stop says so, and an edit not wholly saved is named, on
// standard error and in the system log, which stays when the terminal has gone (a hang-up).
mode_outcome ended(mode_outcome outcome, const edit_progress& progress) {
  if (const int stop = pending_stop_signal(); stop != 0) {
    outcome.signal_number = stop;
    // What is said goes where it can: a reader gone is no reason to end by another signal.
    ignore_broken_pipe();
    if (progress.changed && !progress.all_saved) {
      const std::string stopped = std::string("stopped by ") + stop_name(stop);
      outcome.message = outcome.message.empty() ? stopped : stopped + "\n" + outcome.message;
    }
  }
  if (!progress.changed || progress.all_saved) {
    progress.file.remove();
    return outcome;
  }
  const std::string kept = kept_line(progress);
  write_system_log(log_priority::notice, make_terminal_safe(kept, false));
  if (!outcome.message.empty()) outcome.message += '\n';
  outcome.message += kept;
  return outcome;
}

}  // namespace

std::string chosen_editor() {
  for (const char* name : {"VISUAL", "EDITOR"}) {
    if (const char* value = std::getenv(name); value != nullptr && *value != '\0') return value;
  }
  return command_on_path("editor") ? "editor" : "vi";
}

mode_outcome run_list_in_editor(const std::string& run_directory, const named_programs& only,
                                bool utf8, std::FILE* out) {
  temp_file_remove_on_signals();
  // From here INT, TERM and HUP stop the run in order, the edit named where it is kept.
  const stops_noted stops;
  unmatched_programs unmatched(only);
  // The editor runs where the user started us: a relative EDITOR, or files it names, are theirs.
  const unique_fd start = hold_current_directory();
  read_list list;
  try {
    enter_run_directory(run_directory);
    list = read_list_for_editor(run_directory, only, unmatched);
  } catch (const io_error& e) {
    return run_directory_failure(e);
  }
  if (!unmatched.empty()) return unmatched.outcome(run_directory);
  std::optional<private_directory> file;
  try {
    file.emplace("quintavo-edit.csv", list.csv);
  } catch (const io_error& e) {
    return failure_outcome(e);
  }
  sha256_stream sha;
  for (const std::string& piece : list.csv) {
    list.csv_size += piece.size();
    sha.add(piece);
  }
  list.csv_digest = sha.finish();
  list.csv = {};
  edit_progress progress{*file};
  mode_outcome outcome;
  try {
    outcome = edit_rounds(list, run_directory, utf8, out, progress, start);
  } catch (const io_error& e) {
    // What was typed stays: a file that cannot be read back may hold the edit.
    if (!progress.changed) {
      progress.changed = true;
      file->keep();
    }
    outcome = failure_outcome(e);
  }
  return ended(std::move(outcome), progress);
}

}  // namespace quintavo
