#include "browse/browse_changes.h"

#include "cli/record_refusal.h"
#include "editor/edit_window.h"
#include "platform/io_error.h"
#include "platform/record_file.h"
#include "records/failure_words.h"
#include "records/record_change.h"
#include "records/record_reader.h"
#include "records/record_row.h"
#include "records/stored_record.h"
#include "screen/notice_window.h"

namespace quintavo {

namespace {

constexpr std::string_view by_browse = "browse";

std::optional<access_record> record_of(const record_fingerprint& replaced) {
  if (!replaced.exists || replaced.error != 0 || replaced.identity.size != replaced.bytes.size())
    return std::nullopt;
  const record_read_result read = parse_access_record(replaced.bytes);
  if (read.error != 0) return std::nullopt;
  return read.record;
}

std::string programs(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " program" : " programs");
}

std::string save_failure_words(const io_error& e) {
  return failure_short(e.number()) + " " + e.place();
}

// Why the batch must write nothing, in --check's words, as a batch of --set refuses before its
// first write: the first marked row no save can take, and how many more; empty when none.
std::string batch_refusal(const browse_list& list, bool comment_given) {
  std::string first;
  std::size_t count = 0;
  for (const browse_row& row : list.rows()) {
    if (!row.marked) continue;
    std::string why = save_refusal(read_record_row(row.program, row_findings::of_the_read),
                                   access_record_name(row.program), {false, !comment_given});
    if (why.empty()) continue;
    if (count++ == 0) first = row.program + ": " + std::move(why);
  }
  if (count == 0) return "";
  return "Nothing set: " + first +
         (count > 1 ? " (and " + std::to_string(count - 1) + " more)" : "");
}

}  // namespace

void show_failure(kit& k, const std::string& title, int number, const std::string& place) {
  k.beep();
  show_notice(k, title,
              {" Error " + std::to_string(number) + " (" + std::string(error_words(number)) + ")",
               " " + place + " ", "", " Nothing else was changed. "});
}

std::string browse_changes::edit(kit& k, browse_row& row) {
  editor_state state;
  state.run_directory = run_directory_;
  state.user_level = 1;
  draw_edit_screen(k);
  std::string said;
  try {
    const edit_result result = edit_program(k, state, row.program);
    if (result.saved) {
      last_ = {{row.program, record_of(result.replaced),
                format_access_record(result.level, result.comment)}};
      said = "Saved " + row.program;
    }
  } catch (const io_error& e) {
    show_failure(k, " Not Edited ", e.number(), e.place());
    said = row.program + " not saved: " + save_failure_words(e);
  }
  read_row_record(row);
  return said;
}

std::string browse_changes::set_marked(browse_list& list, std::int16_t level,
                                       const std::optional<std::string>& comment) {
  if (std::string refused = batch_refusal(list, comment.has_value()); !refused.empty())
    return refused;
  std::vector<undo_step> done;
  std::size_t failed = 0;
  std::size_t set = 0;
  std::optional<io_error> first_failure;
  std::string last_record;
  for (browse_row& row : list.rows()) {
    if (!row.marked) continue;
    const std::string record_name = access_record_name(row.program);
    try {
      const save_outcome outcome =
          set_access_record(record_name, level, comment, {by_browse, row.program, run_directory_},
                            {.directory_sync_by_caller = true});
      ++set;
      if (outcome.result == save_result::saved) {
        std::optional<access_record> before;
        if (outcome.before.what == logged_contents::kind::record) before = outcome.before.record;
        done.push_back({row.program, before,
                        format_access_record(outcome.after.level, outcome.after.comment)});
        last_record = record_name;
      }
    } catch (const io_error& e) {
      ++failed;
      if (!first_failure) first_failure = e;
    }
    read_row_record(row);
  }
  if (!last_record.empty()) {
    try {
      sync_record_directory(last_record);
    } catch (const io_error& e) {
      if (!first_failure) first_failure = e;
    }
  }
  if (!done.empty()) last_ = std::move(done);
  if (!first_failure) list.clear_marks();
  std::string said = "Level " + std::to_string(level) + " set on " + programs(set);
  if (failed > 0) {
    said += "; " + std::to_string(failed) + " not: " + save_failure_words(*first_failure);
  } else if (first_failure) {
    said += ", not synced: " + save_failure_words(*first_failure);  // the directory's sync failed
  }
  return said;
}

std::string browse_changes::undo() {
  if (last_.empty()) return "Nothing to undo";
  std::size_t undone = 0;
  std::string refused;
  for (const undo_step& step : last_) {
    const std::string record_name = access_record_name(step.program);
    try {
      const record_read now = read_record(record_name);
      if (!step.before) {
        refused = step.program + " had no record to go back to";
      } else if (!now.fingerprint().holds(step.after) ||
                 save_access_record_if_unchanged(record_name, now.fingerprint(), step.before->level,
                                                 step.before->comment,
                                                 {by_browse, step.program, run_directory_})
                         .result == save_result::changed_meanwhile) {
        refused = step.program + " changed since";
      } else {
        ++undone;
      }
    } catch (const io_error& e) {
      refused = step.program + ": " + save_failure_words(e);
    }
  }
  last_.clear();
  std::string said = "Undone: " + programs(undone);
  if (!refused.empty()) said += "; not undone: " + refused;
  return said;
}

}  // namespace quintavo
