/*
 * Applies record saves and removals one after another and builds the text or JSON line that tells
 * of each. A change or removal first checks that nothing has failed, takes or reuses the directory
 * lock, makes the edit, then hands the outcome to a shared step that files the record's name and
 * writes its line. The two stored failures are the state that ties this together: once either is
 * set, later edits return false without touching a record. The caller has to end with finish(),
 * which syncs the directory and turns the stored state into the run's status and message.
 */
#include "cli/change_batch.h"

#include <nlohmann/json.hpp>

#include "platform/io_error.h"
#include "platform/record_file.h"
#include "platform/temp_file.h"
#include "records/access_record.h"
#include "records/record_change.h"
#include "text/glyphs.h"

namespace quintavo {

namespace {

// Bytes as the text list shows them, with the bytes of `also` as escapes too.
std::string shown(std::string_view bytes, bool utf8, std::string_view also = {}) {
  if (!utf8) return make_visible(bytes, false, also);
  std::string out;
  // The glyphs are made first and the escapes after, one byte at a time. That cannot split a glyph
  // while `also` holds only ASCII, since every byte of a multi-byte UTF-8 sequence is 0x80 or
  // above.
  for (char c : glyphs_as_utf8(bytes)) {
    if (also.find(c) == std::string_view::npos) {
      out += c;
    } else {
      out += make_visible(std::string_view(&c, 1), false, also);
    }
  }
  return out;
}

// Escaping the quote and the backslash keeps the closing quote unambiguous: a comment of a"b comes
// out as "a\x22b".
std::string quoted_comment(std::string_view comment, bool utf8) {
  return "\"" + shown(comment, utf8, "\"\\") + "\"";
}

// Only for a side that holds no record: anything other than none reads as "unreadable", so callers
// test for kind::record first.
std::string side_word(const logged_contents& side) {
  return side.what == logged_contents::kind::none ? "none" : "unreadable";
}

nlohmann::ordered_json side_json(const access_record& record) {
  nlohmann::ordered_json object;
  object["level"] = record.level;
  object["comment"] = glyphs_as_utf8(record.comment);
  return object;
}

}  // namespace

std::string diff_text(std::string_view program, std::string_view record,
                      const logged_contents& before, const access_record& after, bool utf8,
                      bool hidden_only) {
  std::string line = shown(program, utf8) + " " + shown(record, utf8) + ": ";
  if (hidden_only) {
    return line + "hidden, level " + std::to_string(after.level) + " and comment " +
           quoted_comment(after.comment, utf8) + " as they were\n";
  }
  // Without a readable record before, both parts are printed whatever the new values are. With
  // one, level 4 and comment "old" going to level 9 and the same comment gives just "level 4 ->
  // 9".
  const bool had = before.what == logged_contents::kind::record;
  std::string parts;
  if (!had || before.record.level != after.level) {
    parts += "level " + (had ? std::to_string(before.record.level) : side_word(before)) + " -> " +
             std::to_string(after.level);
  }
  if (!had || before.record.comment != after.comment) {
    if (!parts.empty()) parts += ", ";
    parts += "comment " + (had ? quoted_comment(before.record.comment, utf8) : side_word(before)) +
             " -> " + quoted_comment(after.comment, utf8);
  }
  // Reached only when a record was there and both its level and comment equal the new ones, so the
  // line still says something.
  if (parts.empty()) {
    parts = "rewritten, level " + std::to_string(after.level) + " and comment " +
            quoted_comment(after.comment, utf8) + " as they were";
  }
  return line + parts + "\n";
}

std::string diff_json(std::string_view program, std::string_view record,
                      const logged_contents& before, const access_record& after, bool hidden_only) {
  nlohmann::ordered_json object;
  object["program"] = glyphs_as_utf8(program);
  object["record"] = glyphs_as_utf8(record);
  // Null stands for a missing record and for an unreadable one alike; only the text form tells
  // them apart.
  object["before"] = before.what == logged_contents::kind::record ? side_json(before.record)
                                                                  : nlohmann::ordered_json(nullptr);
  object["after"] = side_json(after);
  if (hidden_only) object["hidden_only"] = true;
  // An indent of -1 keeps the object on one line, so a reader can take the output line by line.
  // The strict handler throws on invalid UTF-8 instead of replacing it.
  return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::strict) + "\n";
}

std::string removal_diff_text(std::string_view program, std::string_view record,
                              const logged_contents& before, bool utf8) {
  std::string line =
      (program.empty() ? "-" : shown(program, utf8)) + " " + shown(record, utf8) + ": ";
  if (before.what != logged_contents::kind::record)
    return line + "level " + side_word(before) + " -> none, comment " + side_word(before) +
           " -> none\n";
  return line + "level " + std::to_string(before.record.level) + " -> none, comment " +
         quoted_comment(before.record.comment, utf8) + " -> none\n";
}

std::string removal_diff_json(std::string_view program, std::string_view record,
                              const logged_contents& before) {
  nlohmann::ordered_json object;
  object["program"] = program.empty() ? nlohmann::ordered_json(nullptr)
                                      : nlohmann::ordered_json(glyphs_as_utf8(program));
  object["record"] = glyphs_as_utf8(record);
  object["before"] = before.what == logged_contents::kind::record ? side_json(before.record)
                                                                  : nlohmann::ordered_json(nullptr);
  object["after"] = nullptr;
  return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::strict) + "\n";
}

// The run directory is kept as a reference and `by` as a view, so the strings behind both must
// outlive the batch. The stream is borrowed too and is not closed here.
change_batch::change_batch(const std::string& run_directory, std::string_view by,
                           const change_style& style, std::FILE* out)
    : run_directory_(run_directory), by_(by), style_(style), out_(out) {
  if (!style_.dry_run) temp_file_remove_on_signals();
}

const directory_lock& change_batch::lock_for(const std::string& record_name) {
  const auto now = std::chrono::steady_clock::now();
  // The window's age is looked at only between records, so one under way is never cut off from its
  // lock. With a take at 0, records begun at 300 and 900 microseconds share it, and one begun at
  // 1000 gets a new take.
  if (lock_ && now - lock_taken_ >= lock_window) end_window();
  if (!lock_) {
    lock_.emplace(record_name, style_.dry_run ? lock_mode::shared : lock_mode::exclusive);
    lock_taken_ = std::chrono::steady_clock::now();  // a wait for it is no part of the window
  }
  return *lock_;
}

// Resetting an empty optional does nothing, so this may be called with no window open, as after a
// failure to take the lock.
void change_batch::end_window() noexcept {
  lock_.reset();
  hold_.reset();
}

void change_batch::failed(const std::string& record_name, const io_error& e,
                          std::string_view not_done) {
  // Ends the window before the message is built, so that looking up the record's file name keeps
  // no other writer waiting.
  end_window();
  failed_ = mode_outcome{
      e.number(), visible(find_record_file(record_name)) + " " + std::string(not_done) + ": " +
                      std::string(error_words(e.number())) + " (" + e.what() + ")"};
}

bool change_batch::change(const std::string& program, std::optional<std::int16_t> level,
                          const std::optional<std::string>& comment, bool hidden_mark_only,
                          const record_fingerprint* read_before, const expected_record* expected) {
  if (failed_ || output_failed_) return false;
  const std::string record_name = access_record_name(program);
  save_outcome outcome;
  try {
    // The lock is taken while the arguments are built, inside the try, so an io_error from taking
    // it is reported as a record not saved. The directory sync is left to finish(), which does it
    // once for the batch.
    outcome = set_access_record(record_name, level, comment, {by_, program, run_directory_},
                                {.dry_run = style_.dry_run,
                                 .directory_sync_by_caller = true,
                                 .same_record_unchanged = style_.same_record_unchanged,
                                 .hidden_mark_only = hidden_mark_only,
                                 .read_before = read_before,
                                 .expected = expected,
                                 .lock = &lock_for(record_name)});
  } catch (const io_error& e) {
    failed(record_name, e, "not saved");
    return false;
  }
  return said(program, outcome);
}

bool change_batch::remove(const std::string& program, const std::string& record_name,
                          const expected_record* expected, const record_fingerprint* read_before) {
  if (failed_ || output_failed_) return false;
  save_outcome outcome;
  try {
    // Shares the lock window with change(), so saves and removals may be mixed under one take.
    outcome = remove_access_record(record_name, {by_, program, run_directory_},
                                   {.dry_run = style_.dry_run,
                                    .directory_sync_by_caller = true,
                                    .read_before = read_before,
                                    .expected = expected,
                                    .lock = &lock_for(record_name)});
  } catch (const io_error& e) {
    failed(record_name, e, "not removed");
    return false;
  }
  return said(program, outcome);
}

bool change_batch::said(const std::string& program, const save_outcome& outcome) {
  // Held on only where the window is to take another record: not where a line is written for
  // each (the window ends at each of them) nor after a save that took the window's time.
  if (!style_.dry_run && !style_.diff && !hold_ &&
      std::chrono::steady_clock::now() - lock_taken_ < lock_window)
    hold_.emplace();
  if (outcome.result == save_result::unchanged) return true;
  // Not a failure: the name is kept for the caller, no line is written and the batch goes on to
  // the next record.
  if (outcome.result == save_result::changed_meanwhile) {
    changed_meanwhile_.push_back(outcome.record_file);
    return true;
  }
  // Done before any output, so a record whose line then fails to be written is still synced and
  // named by finish(). Dry-run outcomes enter neither list.
  if (outcome.result == save_result::saved || outcome.result == save_result::hidden)
    saved_.push_back(outcome.record_file);
  if (outcome.result == save_result::removed) removed_.push_back(outcome.record_file);
  // Unchanged records and those changed meanwhile have returned above, so they do not count
  // towards the exit status.
  if (style_.dry_run) ++would_change_;
  if (style_.diff || style_.dry_run) {
    const bool hidden_only =
        outcome.result == save_result::hidden || outcome.result == save_result::would_hide;
    const bool removal =
        outcome.result == save_result::removed || outcome.result == save_result::would_remove;
    const bool json = style_.format == list_format::json;
    std::string line;
    if (removal) {
      line = json ? removal_diff_json(program, outcome.record_file, outcome.before)
                  : removal_diff_text(program, outcome.record_file, outcome.before, style_.utf8);
    } else {
      line =
          json ? diff_json(program, outcome.record_file, outcome.before, outcome.after, hidden_only)
               : diff_text(program, outcome.record_file, outcome.before, outcome.after, style_.utf8,
                           hidden_only);
    }
    // A line at a time: a reader gone (a closed pipe, a full disk) stops the batch at once.
    // A reader that is slow to take it keeps no one else waiting for the lock, nor a signal.
    end_window();
    (void)write_output(out_, line);
    // The result of the write is dropped because the flush's status decides whether the line got
    // out.
    if (mode_outcome written = flush_output(out_, output_name()); written.status != 0) {
      output_failed_ = std::move(written);
      return false;
    }
  }
  return true;
}

std::string_view change_batch::output_name() const {
  return style_.dry_run ? "what would change" : "the diff";
}

mode_outcome change_batch::finish() {
  // Let go before the sync, so other writers need not wait for the disk.
  lock_.reset();
  // What was renamed is made to last, the batch whole or cut short by a failure, before a
  // signal held meanwhile ends the run.
  if (!saved_.empty() || !removed_.empty()) {
    try {
      // One sync serves the whole batch because its records share the run directory; any name from
      // either list would do to find it.
      sync_record_directory(saved_.empty() ? removed_.back() : saved_.back());
    } catch (const io_error& e) {
      // An earlier failure is kept, as it is the one that stopped the batch.
      if (!failed_) failed_ = mode_outcome{e.number(), e.what()};
    }
  }
  hold_.reset();
  if (!output_failed_) {
    if (mode_outcome written = flush_output(out_, output_name()); written.status != 0)
      output_failed_ = std::move(written);
  }
  // A failed save or sync outranks failed output, so the latter becomes the result only when it
  // stands alone.
  if (output_failed_ && !failed_) {
    // Not a failed save: every record named below is saved whole; the rest were not begun.
    failed_ = mode_outcome{output_failed_->status,
                           "the output failed: " + output_failed_->message +
                               (style_.dry_run ? "" : "; no record saved after it")};
  }
  // Status 1 needs a dry run, exit_code and at least one record that would change: three such
  // records give 1, none gives 0, and without exit_code both give 0.
  if (!failed_) return {style_.dry_run && style_.exit_code && would_change_ > 0 ? 1 : 0, {}};
  mode_outcome outcome = *failed_;
  // Each non-empty list adds a line of its own to the failure, such as "already saved: a, b" and
  // then "already removed: c", so the user knows what a cut-short run has already done.
  for (const auto& [done, records] :
       {std::pair{"saved", &saved_}, std::pair{"removed", &removed_}}) {
    if (records->empty()) continue;
    outcome.message += std::string("\nalready ") + done + ": ";
    for (std::size_t i = 0; i < records->size(); ++i) {
      if (i > 0) outcome.message += ", ";
      outcome.message += visible((*records)[i]);
    }
  }
  return outcome;
}

}  // namespace quintavo
