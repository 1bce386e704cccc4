#include "cli/apply.h"

#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "cli/apply_input.h"
#include "cli/list.h"
#include "cli/record_refusal.h"
#include "cli/run_directory.h"
#include "cli/set.h"
#include "platform/case_index.h"
#include "platform/dos_names.h"
#include "platform/input_file.h"
#include "platform/io_error.h"
#include "platform/record_file.h"
#include "records/access_record.h"
#include "records/program_files.h"
#include "text/glyphs.h"

namespace quintavo {

namespace {

// What a record holds after a row: its level and comment, or none where the row changes nothing
// of a record that is not there or cannot be read. Two rows for one record must agree on it.
using outcome_of_row = std::optional<access_record>;

struct record_seen {
  std::size_t line;
  record_row stored;
  outcome_of_row after;
  bool as_listed;      // the row changes nothing of it
  std::size_t change;  // its place among the changes, or no_change
};
constexpr std::size_t no_change = static_cast<std::size_t>(-1);

// The program files of the run directory, by name as the walk gives them (upper case), from
// one pass over it, which feeds the case index of the caller's walk scope.
std::unordered_set<std::string> program_index(const std::string& run_directory) {
  const held_program_files held{program_masks()};
  std::unordered_set<std::string> programs;
  held.meet_each([&](const std::string& name) { programs.insert(name); });
  held.throw_if_failed(run_directory);
  return programs;
}

// The program file a row names: its name ignoring case, in bytes or in the glyphs --list writes.
std::optional<std::string> program_named(const std::unordered_set<std::string>& programs,
                                         const std::string& name) {
  if (const auto it = programs.find(ascii_upper(name)); it != programs.end()) return *it;
  if (const auto bytes = utf8_as_glyph_bytes(name)) {
    if (const auto it = programs.find(ascii_upper(*bytes)); it != programs.end()) return *it;
  }
  return std::nullopt;
}

struct row_verdict {
  std::string problem;
  std::optional<planned_change> change;  // none: the row changes nothing
  outcome_of_row after;
};

// A row's level: the one it names, none where it names none; a level that is no level to set
// stays none only where it is the stored one as --list shows it, so that the list of a record
// whose level is out of range can be applied back.
bool level_of_row(const change_row& row, const record_row& stored,
                  std::optional<std::int16_t>& level, std::string& problem) {
  if (!row.level) return true;
  level = parse_set_level(*row.level);
  if (level || (stored.level && *row.level == std::to_string(*stored.level))) return true;
  problem = level_problem(*row.level);
  return false;
}

// As level_of_row, for the comment (in the glyphs --list writes).
bool comment_of_row(const change_row& row, const record_row& stored,
                    std::optional<std::string>& comment, std::string& problem) {
  // An empty field beside a record with no comment to show (none, or one that cannot be read)
  // is the list's own blank: it names nothing.
  if (!row.comment || (!stored.comment && row.comment->empty())) return true;
  checked_comment checked = check_comment(*row.comment);
  if (checked.problem.empty()) {
    comment = std::move(checked.cp437);
    return true;
  }
  if (stored.comment && *row.comment == glyphs_as_utf8(*stored.comment)) return true;
  problem = checked.problem;
  return false;
}

// A row against the record as --list reads it now. Every part the row names is written as it
// names it: what stays, and whether anything changes, is decided under the lock of the write.
row_verdict judge(const change_row& row, const std::string& program, const record_row& stored) {
  row_verdict verdict;
  std::optional<std::int16_t> level;
  std::optional<std::string> comment;
  if (!level_of_row(row, stored, level, verdict.problem) ||
      !comment_of_row(row, stored, comment, verdict.problem))
    return verdict;
  switch (stored.state()) {
    case record_state::failed:
      if (!level && !comment) return verdict;
      if (level && comment) verdict.after = access_record{*level, *comment};
      break;
    case record_state::absent:
      if (!level && !comment) return verdict;
      if (!level) {
        verdict.problem = "no record yet: give it a level";
        return verdict;
      }
      verdict.after = access_record{*level, comment.value_or("")};
      break;
    case record_state::ok:
    case record_state::invalid: {
      const access_record now{*stored.level, *stored.comment};
      verdict.after = access_record{level.value_or(now.level), comment.value_or(now.comment)};
      // What --list wrote for it, given back or left out: no change but a lost mark.
      if (verdict.after == now) {
        // A copy made without extended attributes: the row mends the mark, and only that.
        if (stored.findings.has(finding::not_hidden))
          verdict.change = planned_change{program, std::nullopt, std::nullopt, true};
        return verdict;
      }
      break;
    }
  }
  verdict.problem = save_refusal(stored, access_record_name(program), {!level, !comment});
  if (verdict.problem.empty()) verdict.change = planned_change{program, level, std::move(comment)};
  return verdict;
}

// A second row that edits a record of several programs: a first row left as --list wrote it
// gives way to it (and it takes that row's place among the changes); two rows that edit the
// record must agree. False where they disagree.
bool take_edit_of_shared_record(record_seen& first, std::size_t line, const record_row& stored,
                                row_verdict& verdict, std::vector<planned_change>& changes) {
  if (!first.as_listed) return first.after == verdict.after;
  first = record_seen{line, stored, verdict.after, false, first.change};
  if (first.change == no_change) {
    first.change = changes.size();
    changes.push_back(std::move(*verdict.change));
  } else {
    changes[first.change] = std::move(*verdict.change);
  }
  return true;
}

}  // namespace

change_plan plan_changes(std::string_view text, const std::string& source,
                         const std::string& run_directory,
                         const std::function<record_row(const std::string&)>& stored_of) {
  // The records are read through the case index the walk builds; the writes, later, do not,
  // for each changes the directory it indexes.
  const walk_index_scope index;
  const std::unordered_set<std::string> programs = program_index(run_directory);
  std::vector<change_row> rows = read_change_rows(text);
  change_plan plan;
  std::vector<planned_change>& changes = plan.changes;
  std::unordered_map<std::string, record_seen> seen;  // by record name
  // "FILE:LINE: PROGRAM: what", the program as the row names it (none for a row without one).
  const auto bad = [&](const change_row& row, const std::string& what) {
    if (!plan.problems.empty()) plan.problems += '\n';
    plan.problems += source + ":" + std::to_string(row.line) + ": ";
    if (!row.program.empty()) plan.problems += visible(row.program) + ": ";
    plan.problems += what;
    ++plan.bad_rows;
  };
  for (change_row& row : rows) {
    if (!row.problem.empty()) {
      bad(row, row.problem);
      continue;
    }
    const std::optional<std::string> program = program_named(programs, row.program);
    if (!program) {
      bad(row, "no program file of this name in " + visible(run_directory));
      continue;
    }
    const std::string record = access_record_name(*program);
    const auto known = seen.find(record);
    const record_row stored = known != seen.end() ? known->second.stored : stored_of(*program);
    row_verdict verdict = judge(row, *program, stored);
    if (!verdict.problem.empty()) {
      bad(row, verdict.problem);
      continue;
    }
    const bool edits = verdict.change && !verdict.change->hidden_mark_only;
    if (known == seen.end()) {
      seen.emplace(record, record_seen{row.line, stored, verdict.after, !edits,
                                       verdict.change ? changes.size() : no_change});
      if (verdict.change) changes.push_back(std::move(*verdict.change));
      continue;
    }
    if (edits && !take_edit_of_shared_record(known->second, row.line, stored, verdict, changes))
      bad(row, visible(stored.record.value_or(record)) + " is set otherwise on line " +
                   std::to_string(known->second.line));
  }
  if (plan.bad_rows > 0) changes.clear();
  return plan;
}

change_style plan_style(change_style style) {
  style.same_record_unchanged = true;
  return style;
}

mode_outcome run_apply(const std::string& run_directory, const std::string& file,
                       const change_style& style, std::FILE* out) {
  std::string text;
  try {
    text = read_input_file(file, change_file_limit);
    enter_run_directory(run_directory);
  } catch (const io_error& e) {
    return failure_outcome(e);
  }
  const std::string source = visible(file);
  if (text.size() > change_file_limit)
    return {2,
            source + ": more than 16 MiB; --apply takes a file of at most that, nothing written"};
  if (text.find_first_not_of(" \t\r\n") == std::string::npos)
    return {2, source +
                   ": it is empty, where the CSV or JSON --list writes was expected; "
                   "nothing written"};

  change_plan plan;
  try {
    plan = plan_changes(text, source, run_directory,
                        [](const std::string& program) { return read_record_row(program); });
  } catch (const io_error& e) {
    return failure_outcome(e);
  }
  text = {};
  if (plan.bad_rows > 0) {
    return {2, plan.problems + "\nnothing written: " + std::to_string(plan.bad_rows) + " bad row" +
                   (plan.bad_rows == 1 ? "" : "s")};
  }

  change_batch batch(run_directory, "apply", plan_style(style), out);
  for (const planned_change& change : plan.changes) {
    if (!batch.change(change.program, change.level, change.comment, change.hidden_mark_only)) break;
  }
  return batch.finish();
}

}  // namespace quintavo
