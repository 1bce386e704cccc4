// SPDX-License-Identifier: GPL-3.0-or-later
// The check of a change file's rows before any is written: what each does to its record.
#include <algorithm>
#include <limits>
#include <map>
#include <set>
#include <unordered_set>
#include <vector>

#include "cli/apply.h"
#include "cli/apply_input.h"
#include "cli/check_names.h"
#include "cli/list.h"
#include "cli/set.h"
#include "platform/case_index.h"
#include "platform/dos_names.h"
#include "platform/held_directory.h"
#include "platform/io_error.h"
#include "platform/record_file.h"
#include "records/access_record.h"
#include "records/expected_record.h"
#include "records/program_files.h"
#include "records/removal_refusal.h"
#include "records/save_refusal.h"
#include "text/glyphs.h"

namespace quintavo {

namespace {

// What a record holds after a row: its level and comment, or none where the row changes nothing
// of a record that is not there or cannot be read. Two rows for one record must agree on it.
using outcome_of_row = std::optional<access_record>;

// The program files of the run directory, by name as the walk gives them (upper case), from
// one pass over it, which feeds the case index of the caller's walk scope.
program_table index_programs(const std::string& run_directory) {
  const held_program_files held{program_masks()};
  held.throw_if_failed(run_directory);
  std::size_t count = 0;
  held.meet_each([&count](const std::string&) { ++count; });
  program_table programs(count);
  held.meet_each([&](const std::string& name) { programs.add(name); });
  return programs;
}

// The program file a row names: its name ignoring case, in bytes or in the glyphs --list writes.
std::optional<std::string> program_named(const program_table& programs, const std::string& name) {
  if (const auto found = programs.find(ascii_upper(name))) return programs.name(*found);
  if (const auto bytes = utf8_as_glyph_bytes(name)) {
    if (const auto found = programs.find(ascii_upper(*bytes))) return programs.name(*found);
  }
  return std::nullopt;
}

// What a change leaves in a record that holds `stored`, as judge decides it.
outcome_of_row after_of(const planned_change& change, const record_row& stored) {
  switch (stored.state()) {
    case record_state::failed:
      if (change.level && change.comment) return access_record{*change.level, *change.comment};
      return std::nullopt;
    case record_state::absent:
      if (!change.level) return std::nullopt;
      return access_record{*change.level, change.comment.value_or("")};
    case record_state::ok:
    case record_state::invalid: break;
  }
  return access_record{change.level.value_or(*stored.level),
                       change.comment.value_or(*stored.comment)};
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
  verdict.problem = save_refusal(as_read(stored, access_record_name(program)), {!level, !comment});
  if (verdict.problem.empty()) verdict.change = planned_change{program, level, std::move(comment)};
  return verdict;
}

// A second row that edits a record of several programs: a first row left as --list wrote it
// gives way to it (and it takes that row's place among the changes); two rows that edit the
// record must agree. False where they disagree.
bool take_edit_of_shared_record(first_row& first, std::size_t line, const record_row& stored,
                                row_verdict& verdict, packed_changes& changes) {
  if (!first.as_listed) return after_of(changes[first.change], stored) == verdict.after;
  first.line = static_cast<std::uint32_t>(line);
  first.as_listed = false;
  if (first.change == first_row::no_change) {
    first.change = static_cast<std::uint32_t>(changes.size());
    changes.push_back(*verdict.change);
  } else {
    changes.set(first.change, *verdict.change);
  }
  return true;
}

// What a row's before asks the record to hold; none where it is no record a program could have
// (a level past the record's range, a comment CP437 cannot spell).
std::optional<expected_record> expected_of(const row_before& before) {
  if (!before.record) return expected_record{};
  if (before.level < std::numeric_limits<std::int16_t>::min() ||
      before.level > std::numeric_limits<std::int16_t>::max())
    return std::nullopt;
  const std::optional<std::string> comment = utf8_as_glyph_bytes(before.comment);
  if (!comment) return std::nullopt;
  return expected_record{access_record{static_cast<std::int16_t>(before.level), *comment}};
}

// Why the record as read now is not what a row's before says; empty when it is.
std::string stale_before(const record_row& stored, const expected_record& expected,
                         const std::string& record) {
  if (holds_expected(stored, expected)) return "";
  const record_state state = stored.state();
  const bool ok = state == record_state::ok || state == record_state::invalid;
  std::string now = state == record_state::absent ? std::string("there is none")
                    : ok ? "it holds level " + std::to_string(*stored.level) + " and comment \"" +
                               terminal_safe(glyphs_as_utf8(*stored.comment)) + "\""
                         : "it cannot be read";
  return terminal_safe(stored.record.value_or(record)) + ": " + now +
         ", not the row's before: it changed since the line was written";
}

// Among the programs that remove a record: a line that speaks for all of them (no program file
// has an empty name).
const std::string whole_record;

// The record file a line without a program names, as it stands in the run directory: by its
// bytes, or by the glyphs --diff writes; none where the name is no record file's.
std::optional<std::string> orphan_named(const std::string& name) {
  if (name.size() < 4 || !ascii_upper(name).ends_with(".QTV") ||
      name.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos)
    return std::nullopt;
  std::optional<std::string> bytes = utf8_as_glyph_bytes(name);
  if (bytes && *bytes != name && read_record(name).absent()) return bytes;
  return name;
}

// The first line without a program that removes a record.
struct orphan_line {
  std::size_t line = 0;
  std::string record;  // its file's own name, or the one the line gives
};

}  // namespace

change_plan plan_changes(std::string_view text, const std::string& source,
                         const std::string& run_directory,
                         const std::function<record_row(const std::string&)>& stored_of) {
  // The records are read through the case index the walk builds; the writes, later, do not,
  // for each changes the directory it indexes.
  const walk_index_scope index;
  const held_directory held;  // the run directory's kind found once, for every row's save way
  change_plan plan;
  plan.programs = std::make_unique<const program_table>(index_programs(run_directory));
  const program_table& programs = *plan.programs;
  plan.changes = packed_changes(plan.programs.get());
  packed_changes& changes = plan.changes;
  first_rows seen(programs);  // by record, as its programs' stem names it
  // The programs whose rows remove each record, by the record's name in upper case.
  std::map<std::string, std::set<std::string>> removers;
  // "FILE:LINE: PROGRAM: what", the program as the row names it (none for a row without one).
  const auto bad = [&](const change_row& row, const std::string& what) {
    if (!plan.problems.empty()) plan.problems += '\n';
    plan.problems += source + ":" + std::to_string(row.line) + ": ";
    if (!row.program.empty()) plan.problems += terminal_safe(row.program) + ": ";
    plan.problems += what;
    ++plan.bad_rows;
  };
  // The lines without a program, by the record's name in upper case: a few, where any.
  std::map<std::string, orphan_line> orphans;
  // A line without a program (as --remove --orphans writes) names its record alone: the record
  // goes as a program's does, only while no program file uses it.
  const auto check_orphan_row = [&](const change_row& row) {
    const std::optional<std::string> record = orphan_named(*row.record);
    if (!record)
      return bad(row, "its record " + terminal_safe(*row.record) + " is no record file's name");
    if (!row.removes)
      return bad(row,
                 "it names no program: a line names a record alone only to remove it (after "
                 "null)");
    const record_row stored = row_of_read("", read_record(*record), row_findings::of_the_read);
    std::optional<expected_record> expected;
    if (row.before) {
      expected = expected_of(*row.before);
      if (!expected) return bad(row, "its before is no record a program could have");
      if (std::string stale = stale_before(stored, *expected, *record); !stale.empty())
        return bad(row, stale);
    }
    const std::string key = ascii_upper(*record);
    removers[key];  // no program: any program file that uses the record refuses it
    if (orphans.contains(key)) return;
    if (std::string refused = removal_refusal(stored, *record); !refused.empty())
      return bad(row, refused);
    orphans.emplace(key, orphan_line{row.line, stored.record.value_or(*record)});
    if (stored.state() == record_state::absent) return;
    planned_change removal{"", std::nullopt, std::nullopt};
    removal.remove = true;
    removal.expected = expected;
    removal.line = row.line;
    removal.orphan_record = stored.record.value_or(*record);
    changes.push_back(removal);
  };
  const auto check_row = [&](const change_row& row) {
    if (!row.problem.empty()) return bad(row, row.problem);
    if (row.no_program) return check_orphan_row(row);
    const std::optional<std::string> program = program_named(programs, row.program);
    if (!program)
      return bad(row, "no program file of this name in " + terminal_safe(run_directory));
    const program_table::handle handle = *programs.find(*program);
    const std::string record = access_record_name(*program);
    first_row* const known = seen.find(programs.stem(handle));
    // A record met again is read again (it is the rare row of a record shared by programs).
    const record_row stored = stored_of(*program);
    std::optional<expected_record> expected;
    if (row.before) {
      expected = expected_of(*row.before);
      if (!expected) return bad(row, "its before is no record a program could have");
      if (std::string stale = stale_before(stored, *expected, record); !stale.empty())
        return bad(row, stale);
    }
    if (row.removes || (known != nullptr && known->removes)) {
      if (known != nullptr && !(row.removes && known->removes)) {
        return bad(row, terminal_safe(stored.record.value_or(record)) +
                            " is set otherwise on line " + std::to_string(known->line));
      }
      removers[ascii_upper(record)].insert(*program);
      // A line that names the record itself and what it holds (a --diff line turned around)
      // speaks for every program that uses it.
      if (row.record && row.before && row.before->record && stored.record &&
          (ascii_upper(*row.record) == ascii_upper(*stored.record) ||
           utf8_as_glyph_bytes(*row.record) == stored.record))
        removers[ascii_upper(record)].insert(whole_record);
      if (known != nullptr) return;
      if (std::string refused = removal_refusal(stored, record); !refused.empty())
        return bad(row, refused);
      const bool there = stored.state() != record_state::absent;
      first_row first{
          .program = handle,
          .change = there ? static_cast<std::uint32_t>(changes.size()) : first_row::no_change,
          .line = static_cast<std::uint32_t>(row.line)};
      first.removes = true;
      seen.add(first);
      if (there) {
        planned_change removal{*program, std::nullopt, std::nullopt};
        removal.remove = true;
        removal.expected = expected;
        removal.line = row.line;
        changes.push_back(removal);
      }
      return;
    }
    row_verdict verdict = judge(row, *program, stored);
    if (verdict.change) {
      verdict.change->expected = expected;
      verdict.change->line = row.line;
    }
    if (!verdict.problem.empty()) return bad(row, verdict.problem);
    const bool edits = verdict.change && !verdict.change->hidden_mark_only;
    if (known == nullptr) {
      first_row first{.program = handle,
                      .change = verdict.change ? static_cast<std::uint32_t>(changes.size())
                                               : first_row::no_change,
                      .line = static_cast<std::uint32_t>(row.line)};
      first.as_listed = !edits;
      seen.add(first);
      if (verdict.change) changes.push_back(*verdict.change);
      return;
    }
    if (edits && !take_edit_of_shared_record(*known, row.line, stored, verdict, changes))
      bad(row, terminal_safe(stored.record.value_or(record)) + " is set otherwise on line " +
                   std::to_string(known->line));
  };
  for_each_change_row(text, [&](change_row&& row) { check_row(row); });
  // A record several programs use goes only when every one of them present is named.
  if (!removers.empty()) {
    record_groups users;  // every program file, by the record it uses
    programs.for_each([&users](const std::string& name) { users.add(name); });
    users.index();
    for (const auto& [record, programs_named] : removers) {
      const std::set<std::string>& named = programs_named;  // a binding no lambda may capture
      if (named.contains(whole_record)) continue;
      change_row at;
      record_row stored;
      if (named.empty()) {
        const auto orphan = orphans.find(record);
        if (orphan == orphans.end()) continue;  // its row is bad already
        at.line = orphan->second.line;
        stored = row_of_read("", read_record(orphan->second.record), row_findings::of_the_read);
      } else {
        const std::string& program = *named.begin();
        const auto handle = programs.find(program);
        const first_row* const first = handle ? seen.find(programs.stem(*handle)) : nullptr;
        if (first == nullptr) continue;  // its row is bad already
        at.line = first->line;
        at.program = program;
        stored = stored_of(program);
      }
      std::vector<std::string> names;
      for (record_groups::handle h : users.group_of(record)) names.push_back(users.at(h));
      const std::string refused = shared_record_refusal(
          stored, record, names,
          [&](std::string_view user) { return named.contains(std::string(user)); });
      if (!refused.empty()) bad(at, refused);
    }
  }
  if (plan.bad_rows > 0) changes.clear();
  return plan;
}

change_style plan_style(change_style style) {
  style.same_record_unchanged = true;
  return style;
}

}  // namespace quintavo
