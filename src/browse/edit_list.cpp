#include "browse/edit_list.h"

#include <cstdlib>
#include <unordered_map>

#include "cli/apply.h"
#include "cli/change_batch.h"
#include "cli/list.h"
#include "cli/run_directory.h"
#include "platform/broken_pipe.h"
#include "platform/io_error.h"
#include "platform/private_file.h"
#include "platform/shell_command.h"
#include "platform/temp_file.h"
#include "platform/terminal_question.h"
#include "records/access_record.h"
#include "records/program_files.h"
#include "records/stored_record.h"

namespace quintavo {

namespace {

// What the file was made of: its first bytes, and each record as read for them.
struct read_list {
  std::string csv;
  std::unordered_map<std::string, record_row> rows;          // by program file
  std::unordered_map<std::string, record_fingerprint> read;  // by record name
};

// The programs named, each record read once with its fingerprint. Throws io_error as the walk.
read_list read_named(const std::string& run_directory, const named_programs& only,
                     unmatched_programs& unmatched) {
  read_list list;
  list.csv = csv_header();
  walk_program_files(only.masks, run_directory, [&](const std::string& program) {
    unmatched.met(program);
    const std::string record = access_record_name(program);
    record_read stored = read_record(record);
    list.read.try_emplace(record, stored.fingerprint());
    record_row row = row_of_read(program, std::move(stored));
    list.csv += csv_row(row);
    list.rows.insert_or_assign(program, std::move(row));
  });
  return list;
}

std::string kept_line(const private_file& file) {
  return "the edit is kept in " + visible(file.path());
}

std::string editor_failure(const std::string& editor, const command_end& end) {
  std::string line = "the editor (" + visible(editor) + ") ";
  if (end.exited) {
    line += end.status == 127 ? "was not found (exit status 127)"
                              : "failed (exit status " + std::to_string(end.status) + ")";
  } else {
    line += "was ended by signal " + std::to_string(end.signal_number);
  }
  return line + ": nothing saved";
}

void say(std::FILE* err, const std::string& lines) {
  for (std::size_t start = 0; start < lines.size();) {
    std::size_t end = lines.find('\n', start);
    if (end == std::string::npos) end = lines.size();
    std::fprintf(err, "quintavo: %.*s\n", static_cast<int>(end - start), lines.data() + start);
    start = end + 1;
  }
  std::fflush(err);
}

// The question after bad rows: true to edit again. No terminal, or its end, is an exit.
bool edit_again() {
  for (;;) {
    const auto answer = ask_terminal("What now? (e)dit again, e(x)it without saving: ");
    if (!answer || *answer == "x") return false;
    if (*answer == "e") return true;
  }
}

// Saves the plan's changes, each only while its record holds what was read.
mode_outcome save_plan(const change_plan& plan, const read_list& list,
                       const std::string& run_directory, bool utf8, std::FILE* out,
                       private_file& file) {
  // The editor has run for the last time: from here a reader of the diff lines that goes away is
  // the batch's failed output, never a kill half-way through the saves.
  ignore_broken_pipe();
  // Saving makes temporary files of its own; the edit stays until it is known to be saved.
  file.keep();
  change_batch batch(run_directory, "edit",
                     plan_style({.diff = true, .format = list_format::text, .utf8 = utf8}), out);
  for (const planned_change& change : plan.changes) {
    const auto read = list.read.find(access_record_name(change.program));
    if (!batch.change(change.program, change.level, change.comment, change.hidden_mark_only,
                      read != list.read.end() ? &read->second : nullptr))
      break;
  }
  mode_outcome outcome = batch.finish();
  std::string conflicts;
  for (const std::string& record : batch.changed_meanwhile()) {
    if (!conflicts.empty()) conflicts += '\n';
    conflicts += visible(record) + " changed since it was read: not saved";
  }
  if (outcome.status == 0 && conflicts.empty()) {
    file.remove();
    return outcome;
  }
  if (outcome.status == 0) outcome.status = 1;
  if (!outcome.message.empty()) {
    if (!conflicts.empty()) conflicts += '\n';
    conflicts += outcome.message;
  }
  outcome.message = std::move(conflicts);
  outcome.message += '\n' + kept_line(file);
  return outcome;
}

// Rounds of the editor until the file is saved, left as it was, or given up.
mode_outcome edit_rounds(const read_list& list, const std::string& run_directory, bool utf8,
                         std::FILE* out, std::FILE* err, private_file& file,
                         const unique_fd& start) {
  const std::string editor = chosen_editor();
  const auto stored_of = [&](const std::string& program) {
    const auto it = list.rows.find(program);
    return it != list.rows.end() ? it->second : read_record_row(program);
  };
  for (;;) {
    const command_end end = run_shell_command(editor, file.path(), start);
    const std::string text = file.read(change_file_limit);
    const bool changed = text != list.csv;
    if (!end.exited || end.status != 0) {
      if (!changed) return {1, editor_failure(editor, end)};
      file.keep();
      return {1, editor_failure(editor, end) + "\n" + kept_line(file)};
    }
    if (!changed) return {0, "no changes: nothing written"};
    if (text.find_first_not_of(" \t\r\n") == std::string::npos)
      return {0, "the list is empty: nothing written"};
    const change_plan plan =
        text.size() > change_file_limit
            ? change_plan{{}, visible(file.path()) + ": more than 16 MiB, more than any list", 1}
            : plan_changes(text, visible(file.path()), run_directory, stored_of);
    if (plan.bad_rows == 0) {
      if (plan.changes.empty()) return {0, "nothing changed: nothing written"};
      return save_plan(plan, list, run_directory, utf8, out, file);
    }
    say(err, plan.problems);
    if (!edit_again()) {
      file.keep();
      return {2, "nothing written: " + std::to_string(plan.bad_rows) + " bad row" +
                     (plan.bad_rows == 1 ? "" : "s") + "\n" + kept_line(file)};
    }
  }
}

}  // namespace

std::string chosen_editor() {
  for (const char* name : {"VISUAL", "EDITOR"}) {
    if (const char* value = std::getenv(name); value != nullptr && *value != '\0') return value;
  }
  return command_on_path("editor") ? "editor" : "vi";
}

mode_outcome run_edit_list(const std::string& run_directory, const named_programs& only, bool utf8,
                           std::FILE* out, std::FILE* err) {
  temp_file_remove_on_signals();
  unmatched_programs unmatched(only);
  // The editor runs where the user started us: a relative EDITOR, or files it names, are theirs.
  const unique_fd start = hold_current_directory();
  read_list list;
  try {
    enter_run_directory(run_directory);
    list = read_named(run_directory, only, unmatched);
  } catch (const io_error& e) {
    return failure_outcome(e);
  }
  if (!unmatched.empty()) return unmatched.outcome(run_directory);
  std::optional<private_file> file;
  try {
    file.emplace("quintavo-edit.csv", list.csv);
  } catch (const io_error& e) {
    return failure_outcome(e);
  }
  try {
    return edit_rounds(list, run_directory, utf8, out, err, *file, start);
  } catch (const io_error& e) {
    // What was typed stays: the file is the edit, whatever failed after it.
    file->keep();
    mode_outcome outcome = failure_outcome(e);
    outcome.message += '\n' + kept_line(*file);
    return outcome;
  }
}

}  // namespace quintavo
