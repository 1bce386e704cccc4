// SPDX-License-Identifier: GPL-3.0-or-later
#include "browse/browse_changes.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "browse/centred_walk.h"
#include "editor/edit_window.h"
#include "platform/directory.h"
#include "platform/held_directory.h"
#include "platform/io_error.h"
#include "platform/record_file.h"
#include "records/change_batch.h"
#include "records/failure_words.h"
#include "records/record_change.h"
#include "records/record_reader.h"
#include "records/record_row.h"
#include "records/removal_refusal.h"
#include "records/save_refusal.h"
#include "records/stored_record.h"
#include "screen/notice_window.h"

namespace quintavo {

namespace {

constexpr std::string_view by_browse = "browse";

// Gives the contents to go back to, or none when the file did not exist, failed to read, was held
// only in part (its size differs from the bytes kept) or does not parse. Undo refuses a step that
// has none.
std::optional<access_record> record_of(const record_fingerprint& replaced) {
  if (!replaced.exists || replaced.error != 0 || replaced.identity.size != replaced.bytes.size())
    return std::nullopt;
  const record_read_result read = parse_access_record(replaced.bytes);
  if (read.error != 0) return std::nullopt;
  return read.record;
}

// A program file removed while its window was open gets no record.
std::string program_gone(const std::string& program) {
  directory_search search(program);
  if (search.next()) return "";
  return program + " is gone: no program file of that name now";
}

std::string programs(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " program" : " programs");
}

std::string save_failure_words(const io_error& e) {
  return failure_short(e.number()) + " " + e.place();
}

// Why the batch must write nothing, in --check's words, as a batch of --set refuses before its
// first write: the first marked row no save can take, and how many more; empty when none.
std::string batch_refusal(const browse_list& list, std::int16_t level,
                          const std::optional<std::string>& comment) {
  const held_directory held;  // the run directory's kind found once, not once a record
  std::string first;
  std::size_t count = 0;
  for (const browse_row& row : list.rows()) {
    if (!row.marked) continue;
    const std::string record_name = access_record_name(row.program);
    const record_read read = read_record(record_name);
    record_as_read as_met = as_read(
        row_of_read(row.program, record_read(read), row_findings::of_the_read), record_name);
    as_met.holds_already = holds_change(read, level, comment);
    std::string why = save_refusal(as_met, {false, !comment.has_value()});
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

std::string browse_changes::edit_row_refusal(const browse_row& row) {
  const held_directory held;
  const std::string record_name = access_record_name(row.program);
  return save_refusal(
      as_read(row_of_read(row.program, read_record(record_name), row_findings::of_the_read),
              record_name),
      {});
}

std::string browse_changes::edit_row(kit& k, browse_row& row, edit_choices::unreadable unreadable) {
  editor_state state;
  state.run_directory = run_directory_;
  state.user_level = 1;
  // The walk's window as the walk has it, 80 columns, in the middle of a wider window.
  centred_walk_terminal centred(k);
  kit walk(centred);
  draw_edit_screen(walk);
  std::string said;
  try {
    const edit_result result =
        edit_in_window(walk, state, row.program,
                       {.unreadable_record = unreadable,
                        .changed_meanwhile = edit_choices::changed::typed_kept,
                        .refusal_before_save = [&row] { return program_gone(row.program); }});
    if (result.saved) {
      last_ = {{row.program, record_of(result.replaced),
                format_access_record(result.level, result.comment),
                !result.replaced.exists && result.replaced.error == 0}};
      said = "Saved " + row.program;
    } else if (std::string gone = program_gone(row.program); !gone.empty()) {
      said = std::move(gone) + "; nothing saved";
    }
  } catch (const io_error& e) {
    show_failure(k, " Not Edited ", e.number(), e.place());
    said = row.program + " not saved: " + save_failure_words(e);
  }
  read_into_row(row);
  return said;
}

std::string browse_changes::set_marked(kit& k, browse_list& list, std::int16_t level,
                                       const std::optional<std::string>& comment) {
  if (std::string refused = batch_refusal(list, level, comment); !refused.empty()) return refused;
  std::vector<undo_step> done;
  std::size_t set = 0;
  // The screen's handlers only set a flag: a stop is looked for before each save, and the flag
  // is raised once the batch has let go, for the next key to end the run.
  change_batch batch(
      run_directory_, by_browse,
      {.after_failure = after_failed_save::go_on, .held = signals_held::whole_batch});
  for (browse_row& row : list.rows()) {
    if (!row.marked) continue;
    if (batch.stopped()) break;
    try {
      k.look_for_stop();  // a Ctrl-C typed ahead ends the run here, as a signal does
    } catch (...) {
      batch.finish();  // what was renamed is made to last first
      throw;
    }
    const std::optional<save_outcome> outcome = batch.change(row.program, level, comment);
    if (outcome) ++set;
    if (outcome && outcome->result == save_result::saved) {
      std::optional<access_record> before;
      if (outcome->before.what == logged_contents::kind::record) before = outcome->before.record;
      done.push_back({row.program, before,
                      format_access_record(outcome->after.level, outcome->after.comment),
                      outcome->before.what == logged_contents::kind::none});
    }
    read_into_row(row);
  }
  batch.finish();
  if (!done.empty()) last_ = std::move(done);
  const std::vector<failed_save>& failures = batch.failures();
  if (failures.empty() && !batch.sync_failure() && !batch.stopped()) list.clear_marks();
  std::string said = "Level " + std::to_string(level) + " set on " + programs(set);
  if (!failures.empty()) {
    said += "; " + std::to_string(failures.size()) +
            " not: " + save_failure_words(failures.front().error);
  } else if (batch.sync_failure()) {
    said += ", not synced: " +
            save_failure_words(*batch.sync_failure());  // the directory's sync failed
  } else if (batch.stopped()) {
    said += "; stopped before the rest";
  }
  return said;
}

std::string browse_changes::remove_marked(kit& k, browse_list& list) {
  // A record another program present shares goes only with that program marked too, as
  // --remove and --apply judge it (users_left_out).
  std::unordered_map<std::string, std::vector<std::string>> users;  // by record name
  std::unordered_set<std::string> marked;
  for (const browse_row& row : list.rows()) {
    users[access_record_name(row.program)].push_back(row.program);
    if (row.marked) marked.insert(row.program);
  }
  const auto removes = [&](std::string_view program) {
    return marked.contains(std::string(program));
  };
  for (const browse_row& row : list.rows()) {
    if (!row.marked) continue;
    const std::string record_name = access_record_name(row.program);
    const std::vector<std::string> others =
        users_left_out(row.facts.state, users[record_name], removes);
    if (!others.empty())
      return "Nothing removed: " + record_name + " is " + others.front() +
             "'s too (mark it as well)";
  }
  std::vector<undo_step> done;
  std::vector<std::string> seen;
  std::size_t removed = 0;
  std::size_t failed = 0;
  std::optional<io_error> first_failure;
  std::string last_record;
  for (browse_row& row : list.rows()) {
    if (!row.marked) continue;
    const std::string record_name = access_record_name(row.program);
    if (std::find(seen.begin(), seen.end(), record_name) != seen.end()) continue;
    seen.push_back(record_name);
    try {
      k.look_for_stop();  // a stop ends the removals here, as it ends a batch of saves
    } catch (...) {
      // What went stays gone; the stop is what the run ends with, whatever the sync says.
      try {
        if (!last_record.empty()) sync_record_directory(last_record);
      } catch (const io_error&) {
      }
      throw;
    }
    try {
      const record_read now = read_record(record_name);
      const record_fingerprint& before = now.fingerprint();
      const save_outcome outcome =
          remove_access_record(record_name, {by_browse, row.program, run_directory_},
                               {.directory_sync_by_caller = true, .read_before = &before});
      if (outcome.result == save_result::removed) {
        ++removed;
        std::optional<access_record> was;
        if (const auto* stored = now.record()) was = stored->record;
        done.push_back({row.program, was, "", false, true});
        last_record = record_name;
      }
    } catch (const io_error& e) {
      ++failed;
      if (!first_failure) first_failure = e;
    }
  }
  for (browse_row& row : list.rows())
    if (row.marked) read_into_row(row);
  if (!last_record.empty()) {
    try {
      sync_record_directory(last_record);
    } catch (const io_error& e) {
      if (!first_failure) first_failure = e;
    }
  }
  if (!done.empty()) last_ = std::move(done);
  if (!first_failure) list.clear_marks();
  std::string said = "Removed " + std::to_string(removed) + (removed == 1 ? " record" : " records");
  if (failed > 0)
    said += "; " + std::to_string(failed) + " not: " + save_failure_words(*first_failure);
  return said;
}

// One record of the last change back as it was: empty when it went back, else why not.
std::string_view browse_changes::undo_one(const undo_step& step,
                                          const std::string& record_name) const {
  constexpr std::string_view changed = " changed since";
  const record_read now = read_record(record_name);
  const record_fingerprint& seen = now.fingerprint();
  const save_origin origin{by_browse, step.program, run_directory_};
  if (step.removed) {
    // What the removal took is written back where there is still no record.
    if (!step.before || now.record() != nullptr || now.failure() != nullptr) return changed;
    return save_access_record_if_unchanged(record_name, seen, step.before->level,
                                           step.before->comment, origin)
                       .result == save_result::changed_meanwhile
               ? changed
               : "";
  }
  if (!seen.holds(step.after)) return changed;
  if (step.created) {
    // What the save created goes again, where it still holds what the save wrote.
    return remove_access_record(record_name, origin, {.read_before = &seen}).result ==
                   save_result::changed_meanwhile
               ? changed
               : "";
  }
  if (!step.before) return " had no record that read";
  return save_access_record_if_unchanged(record_name, seen, step.before->level,
                                         step.before->comment, origin)
                     .result == save_result::changed_meanwhile
             ? changed
             : "";
}

std::string browse_changes::undo(kit& k) {
  if (last_.empty()) return "Nothing to undo";
  std::size_t undone = 0;
  // What kept each record from its undo, after its name; names with the same reason together.
  std::vector<std::pair<std::string, std::string>> refused;
  for (const undo_step& step : last_) {
    const std::string record_name = access_record_name(step.program);
    k.look_for_stop();  // a stop ends the undo before its next write
    try {
      if (const std::string_view why = undo_one(step, record_name); why.empty())
        ++undone;
      else
        refused.emplace_back(step.program, std::string(why));
    } catch (const io_error& e) {
      refused.emplace_back(step.program, ": " + save_failure_words(e));
    }
  }
  last_.clear();
  std::string said = "Undone: " + programs(undone);
  std::vector<bool> told(refused.size(), false);
  for (std::size_t i = 0; i < refused.size(); ++i) {
    if (told[i]) continue;
    said += i == 0 ? "; not undone: " : "; ";
    std::string names;
    for (std::size_t j = i; j < refused.size(); ++j) {
      if (told[j] || refused[j].second != refused[i].second) continue;
      told[j] = true;
      names += (names.empty() ? "" : ", ") + refused[j].first;
    }
    said += names + refused[i].second;
  }
  return said;
}

}  // namespace quintavo
