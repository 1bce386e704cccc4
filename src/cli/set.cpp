#include "cli/set.h"

#include <chrono>
#include <cstdio>

#include "cli/messages.h"
#include "cli/run_directory.h"
#include "platform/directory_lock.h"
#include "platform/dos_names.h"
#include "platform/io_error.h"
#include "platform/record_file.h"
#include "platform/temp_file.h"
#include "records/access_record.h"
#include "records/program_files.h"
#include "records/record_change.h"
#include "text/glyphs.h"

namespace quintavo {

namespace {

// The program file the argument names, as the editor shows it: the first of the walk whose
// name equals it ignoring case, written in bytes or in screen glyphs.
// Throws io_error when the directory cannot be read.
std::optional<std::string> find_program(const std::string& argument,
                                        std::string_view run_directory) {
  const std::optional<std::string> glyph_bytes = utf8_as_glyph_bytes(argument);
  const program_masks every;
  for (std::string_view pattern : program_patterns) {
    program_search search(pattern, every);
    while (auto name = search.next()) {
      if (equal_ignoring_case(*name, argument) ||
          (glyph_bytes && equal_ignoring_case(*name, *glyph_bytes))) {
        return name;
      }
    }
    search.throw_if_failed(run_directory);
  }
  return std::nullopt;
}

mode_outcome usage_problem(std::string text) { return {2, std::move(text)}; }

mode_outcome not_saved(std::string_view record, const io_error& e) {
  return {e.number(), visible(record) + " not saved: " + std::string(error_words(e.number())) +
                          " (" + e.what() + ")"};
}

std::string saved_without_lock(std::string_view record) {
  char bound[32];
  std::snprintf(bound, sizeof bound, "%g", std::chrono::duration<double>(lock_wait_bound).count());
  return visible(record) + " saved without the lock: another process held the run directory's" +
         " lock for over " + bound + " s";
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

mode_outcome run_set(const std::string& run_directory, const set_request& request) {
  const std::optional<std::int16_t> level = parse_set_level(request.level);
  if (!level) {
    return usage_problem("the level \"" + visible(request.level) +
                         "\" is not a whole number from 0 to 10");
  }
  std::optional<std::string> comment;
  if (request.comment) {
    typed_text typed = utf8_as_typed_cp437(*request.comment);
    if (!typed.problem.empty()) return usage_problem("the comment " + typed.problem);
    if (typed.characters > set_comment_limit) {
      return usage_problem("the comment has " + std::to_string(typed.characters) +
                           " characters; at most 60 fit");
    }
    comment = std::move(typed.cp437);
  }

  std::optional<std::string> program;
  try {
    enter_run_directory(run_directory);
    program = find_program(request.program, run_directory);
  } catch (const io_error& e) {
    return failure_outcome(e);
  }
  if (!program) {
    return usage_problem("no program file " + visible(request.program) + " in " +
                         visible(run_directory) + " (*.EXE, *.COM or *.BAT)");
  }

  const std::string record_name = access_record_name(*program);
  temp_file_remove_on_signals();
  save_outcome outcome;
  try {
    outcome = set_access_record(record_name, *level, comment, {"set", *program});
  } catch (const io_error& e) {
    return not_saved(find_record_file(record_name), e);
  }
  if (outcome.result == save_result::saved && outcome.lock_waited_out)
    return {0, saved_without_lock(find_record_file(record_name))};
  return {};
}

}  // namespace quintavo
