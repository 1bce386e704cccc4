// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/set.h"

#include <set>
#include <vector>

#include "cli/run_directory.h"
#include "platform/held_directory.h"
#include "platform/io_error.h"
#include "records/access_record.h"
#include "records/program_files.h"
#include "records/save_refusal.h"
#include "records/stored_record.h"
#include "text/glyphs.h"

namespace quintavo {

namespace {

mode_outcome usage_problem(std::string text) {
  return {.end = mode_end::wrong_argument, .message = std::move(text)};
}

// "PROGRAM: RECORD: why" for every record no save of `level` and `comment` could take, and the
// line that nothing was written; empty when every save may go ahead.
std::string refusals(const std::vector<std::string>& programs, std::int16_t level,
                     const std::optional<std::string>& comment) {
  const held_directory held;  // the run directory's kind found once, not once a record
  std::string lines;
  std::size_t count = 0;
  for (const std::string& program : programs) {
    const std::string record_name = access_record_name(program);
    const record_read read = read_record(record_name);
    record_as_read as_met =
        as_read(row_of_read(program, record_read(read), row_findings::of_the_read), record_name);
    as_met.holds_already = holds_change(read, level, comment);
    const std::string why = save_refusal(as_met, {false, !comment.has_value()});
    if (why.empty()) continue;
    lines += terminal_safe(program) + ": " + why + "\n";
    ++count;
  }
  if (count == 0) return "";
  return lines + "nothing written: " + std::to_string(count) + " record" + (count == 1 ? "" : "s") +
         " refused";
}

}  // namespace

std::optional<std::int16_t> parse_set_level(std::string_view text) {
  if (text.empty()) return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    if (value > highest_level) return std::nullopt;
  }
  return static_cast<std::int16_t>(value);
}

std::string level_problem(std::string_view text) {
  return "the level \"" + terminal_safe(text) + "\" is not a whole number from " +
         level_range_words();
}

mode_outcome run_set(const std::string& run_directory, const set_request& request,
                     const change_style& style, std::FILE* out) {
  const std::optional<std::int16_t> level = parse_set_level(request.level);
  if (!level) return usage_problem(level_problem(request.level));
  std::optional<std::string> comment;
  if (request.comment) {
    checked_comment checked = check_comment(*request.comment);
    if (!checked.problem.empty()) return usage_problem(checked.problem);
    comment = std::move(checked.cp437);
  }

  // The whole walk first, so that no save changes the directory under it. A name without
  // wildcards has one record, so the first program it matches is all there is.
  const named_programs named = name_programs({request.program});
  const bool one_name = request.program.find_first_of("*?") == std::string::npos;
  std::vector<std::string> programs;
  try {
    enter_run_directory(run_directory);
    std::set<std::string> records;
    for (std::string_view pattern : program_patterns) {
      // Each pass feeds the check for leftover temporary files, which then needs no pass of its
      // own; so one name's pass is read to its end rather than left at the name.
      program_search search(pattern, named.masks, directory_search::upper_case,
                            directory_search::feeds_index);
      while (auto name = search.next()) {
        if (records.insert(access_record_name(*name)).second) programs.push_back(std::move(*name));
        if (!one_name) continue;
        while (search.next()) {
        }
        break;
      }
      if (one_name && !programs.empty()) break;
      search.throw_if_failed(run_directory);
    }
  } catch (const io_error& e) {
    return run_directory_failure(e);
  }
  if (programs.empty()) {
    return usage_problem("no program file " + terminal_safe(request.program) + " in " +
                         terminal_safe(run_directory) + " (*.EXE, *.COM or *.BAT)");
  }

  if (std::string refused = refusals(programs, *level, comment); !refused.empty())
    return {.end = mode_end::refused, .message = std::move(refused)};

  reported_batch batch(run_directory, "set", style, out);
  for (const std::string& program : programs) {
    if (!batch.change(program, level, comment)) break;
  }
  return batch.finish();
}

}  // namespace quintavo
