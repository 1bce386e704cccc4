// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/change_lines.h"

#include <nlohmann/json.hpp>

#include "platform/io_error.h"
#include "records/access_record.h"
#include "records/record_change.h"
#include "text/glyphs.h"

namespace quintavo {

namespace {

// Bytes as the text list shows them, with the bytes of `also` as escapes too.
std::string shown(std::string_view bytes, bool utf8, std::string_view also = {}) {
  // In the \xNN form the whole string is escaped in one call, with `also` added to what cannot be
  // shown.
  if (!utf8) return make_terminal_safe(bytes, false, also);
  std::string out;
  // This walks UTF-8 bytes, not characters. That works because the callers pass only ASCII in
  // `also`, and every byte of a multi-byte UTF-8 sequence is 0x80 or above, so no glyph is split
  // by an escape. With `also` empty nothing matches and the glyphs are copied as they are.
  for (char c : glyphs_as_utf8(bytes)) {
    if (also.find(c) == std::string_view::npos) {
      out += c;
    } else {
      out += make_terminal_safe(std::string_view(&c, 1), false, also);
    }
  }
  return out;
}

// Escaping the quote and the backslash keeps the two outer quotes the only bare ones, so a reader
// can tell where the comment ends and an escape from a typed backslash.
std::string quoted_comment(std::string_view comment, bool utf8) {
  return "\"" + shown(comment, utf8, "\"\\") + "\"";
}

// For a side that holds no record: callers test for kind::record first, since any kind but none
// comes out as "unreadable" here.
std::string side_word(const logged_contents& side) {
  return side.what == logged_contents::kind::none ? "none" : "unreadable";
}

// ordered_json keeps keys in the order of insertion, so level stands before comment in the output.
// The comment has to be converted because JSON strings must be UTF-8 and the strict dump throws on
// anything else.
nlohmann::ordered_json side_json(const access_record& record) {
  nlohmann::ordered_json object;
  object["level"] = record.level;
  object["comment"] = glyphs_as_utf8(record.comment);
  return object;
}

}  // namespace

// The line is built from a fixed head and the parts that differ. With level 4 and comment "old"
// before, 9 and "old" after, only "level 4 -> 9" follows the colon.
std::string diff_text(std::string_view program, std::string_view record,
                      const logged_contents& before, const access_record& after, bool utf8,
                      bool hidden_only) {
  std::string line = shown(program, utf8) + " " + shown(record, utf8) + ": ";
  // Returns before the two sides are compared, so `before` plays no part in a hidden-only line.
  if (hidden_only) {
    return line + "hidden, level " + std::to_string(after.level) + " and comment " +
           quoted_comment(after.comment, utf8) + " as they were\n";
  }
  // Without a record before, both parts are written and before.record is not read: each use of it
  // below stands behind this flag.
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
  // Reached only when a record was there and its level and comment both equal the new ones, so the
  // difference lies in the bytes alone.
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
  // Null stands for both "none" and "unreadable"; the JSON line does not tell them apart as the
  // text line does.
  object["before"] = before.what == logged_contents::kind::record ? side_json(before.record)
                                                                  : nlohmann::ordered_json(nullptr);
  object["after"] = side_json(after);
  // The key is left out when false, so its presence is the signal.
  if (hidden_only) object["hidden_only"] = true;
  // An indent of -1 gives compact output without line breaks, one object a line. The strict
  // handler throws on invalid UTF-8 instead of replacing it.
  return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::strict) + "\n";
}

std::string removal_diff_text(std::string_view program, std::string_view record,
                              const logged_contents& before, bool utf8) {
  // An empty program would leave the line starting with a blank, so "-" holds its place and the
  // fields stay countable.
  std::string line =
      (program.empty() ? "-" : shown(program, utf8)) + " " + shown(record, utf8) + ": ";
  // Both parts take the same word, as in "level unreadable -> none, comment unreadable -> none".
  if (before.what != logged_contents::kind::record)
    return line + "level " + side_word(before) + " -> none, comment " + side_word(before) +
           " -> none\n";
  return line + "level " + std::to_string(before.record.level) + " -> none, comment " +
         quoted_comment(before.record.comment, utf8) + " -> none\n";
}

std::string removal_diff_json(std::string_view program, std::string_view record,
                              const logged_contents& before) {
  nlohmann::ordered_json object;
  // Null rather than an empty string marks a record without a program.
  object["program"] = program.empty() ? nlohmann::ordered_json(nullptr)
                                      : nlohmann::ordered_json(glyphs_as_utf8(program));
  object["record"] = glyphs_as_utf8(record);
  object["before"] = before.what == logged_contents::kind::record ? side_json(before.record)
                                                                  : nlohmann::ordered_json(nullptr);
  object["after"] = nullptr;
  return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::strict) + "\n";
}

// Ends without a newline, unlike the diff lines: it is text for a message, whose lines are joined
// with '\n' between them.
std::string changed_meanwhile_line(std::string_view record, std::string_view since,
                                   record_write write) {
  return terminal_safe(record) + " changed since " + std::string(since) + ": " +
         std::string(not_written_words(write));
}

// Only a batch that was done has its end replaced; one that failed keeps its own status, and its
// message follows the conflicts on a new line. With no conflicts the outcome passes through
// untouched.
mode_outcome with_conflicts(mode_outcome outcome, std::string conflicts) {
  if (conflicts.empty()) return outcome;
  if (outcome.done()) outcome.end = mode_end::changed_meanwhile;
  if (!outcome.message.empty()) conflicts += '\n' + outcome.message;
  outcome.message = std::move(conflicts);
  return outcome;
}

// hold_in_window follows `diff` alone: a dry run without it still has the window on, and said()
// ends the window before each line it writes.
reported_batch::reported_batch(const std::string& run_directory, std::string_view by,
                               const change_style& style, std::FILE* out)
    : style_(style),
      out_(out),
      batch_(run_directory, by,
             {.dry_run = style.dry_run,
              .same_record_unchanged = style.same_record_unchanged,
              .hold_in_window = !style.diff}) {}

// The record is changed first and its line written after, so a line that fails leaves that record
// changed. The check at the top then keeps any later call from starting another. An empty outcome
// from the batch gives false without a line.
bool reported_batch::change(const std::string& program, std::optional<std::int16_t> level,
                            const std::optional<std::string>& comment, bool hidden_mark_only,
                            const read_digest* read_before, const expected_record* expected) {
  if (output_failed_) return false;
  const std::optional<save_outcome> outcome =
      batch_.change(program, level, comment, hidden_mark_only, read_before, expected);
  return outcome && said(program, *outcome);
}

bool reported_batch::remove(const std::string& program, const std::string& record_name,
                            const expected_record* expected, const read_digest* read_before) {
  if (output_failed_) return false;
  const std::optional<save_outcome> outcome =
      batch_.remove(program, record_name, expected, read_before);
  return outcome && said(program, *outcome);
}

// Sorts the result into removal, hidden-only, other change or no change, and picks the line's form
// from that.
bool reported_batch::said(const std::string& program, const save_outcome& outcome) {
  const bool removal =
      outcome.result == save_result::removed || outcome.result == save_result::would_remove;
  const bool hidden_only =
      outcome.result == save_result::hidden || outcome.result == save_result::would_hide;
  const bool changed = removal || hidden_only || outcome.result == save_result::saved ||
                       outcome.result == save_result::would_save;
  // No change is not a failure: true lets the batch go on to the next record.
  if (!changed) return true;
  // Counted before anything is written, for finish() to choose the exit status from.
  if (style_.dry_run) ++would_change_;
  // A dry run writes its lines even when no diff was asked for.
  if (!(style_.diff || style_.dry_run)) return true;
  const bool json = style_.format == list_format::json;
  std::string line;
  if (removal) {
    line = json ? removal_diff_json(program, outcome.record_file, outcome.before)
                : removal_diff_text(program, outcome.record_file, outcome.before, style_.utf8);
  } else {
    line = json
               ? diff_json(program, outcome.record_file, outcome.before, outcome.after, hidden_only)
               : diff_text(program, outcome.record_file, outcome.before, outcome.after, style_.utf8,
                           hidden_only);
  }
  // A line at a time: a reader gone (a closed pipe, a full disk) stops the batch at once.
  // A reader that is slow to take it keeps no one else waiting for the lock, nor a signal.
  batch_.end_window();
  (void)write_output(out_, line);
  // The flush pushes the line out of the stdio buffer now, so a failure shows before the next
  // record is touched. Its outcome, not that of the write, decides.
  if (mode_outcome written = flush_output(out_, output_name()); !written.done()) {
    output_failed_ = std::move(written);
    return false;
  }
  return true;
}

std::string_view reported_batch::output_name() const {
  return style_.dry_run ? "what would change" : "the diff";
}

// Finishes the batch first, then reports one failure by rank: a failed save or removal, then a
// failed sync, then failed output. Only when there is none does the dry run's count matter.
mode_outcome reported_batch::finish() {
  batch_.finish();
  std::optional<mode_outcome> failed;
  if (!batch_.failures().empty()) {
    // Only the first failure is put into words and gives the status number.
    const failed_save& first = batch_.failures().front();
    failed = failed_with(
        first.error.number(),
        terminal_safe(first.record_file) +
            (first.error.left() == contents_left::unknown
                 ? std::string(" contents unknown: ")
                 : " " +
                       std::string(not_written_words(first.removal ? record_write::removal
                                                                   : record_write::save)) +
                       ": ") +
            std::string(error_words(first.error.number())) + " (" + first.error.what() + ")");
  } else if (batch_.sync_failure()) {
    failed = failed_with(batch_.sync_failure()->number(), batch_.sync_failure()->what());
  }
  // A last flush for what is still buffered, skipped when the output has failed already so that
  // the first error is kept.
  if (!output_failed_) {
    if (mode_outcome written = flush_output(out_, output_name()); !written.done())
      output_failed_ = std::move(written);
  }
  if (output_failed_ && !failed) {
    // Not a failed save: every record named below is saved whole; the rest were not begun.
    failed = failed_with(output_failed_->number,
                         "the output failed: " + output_failed_->message +
                             (style_.dry_run ? "" : "; no record saved after it"));
  }
  if (!failed) {
    // All three are needed: a dry run without exit_code ends as done however many records would
    // change.
    const bool would = style_.dry_run && style_.exit_code && would_change_ > 0;
    return {.end = would ? mode_end::would_change : mode_end::done};
  }
  mode_outcome outcome = *failed;
  // Adds up to two lines to a failure's message, such as "already saved: A, B" and "already
  // removed: C", so the user knows what was done before the stop. An empty list adds no line.
  for (const auto& [done, records] :
       {std::pair{"saved", &batch_.saved()}, std::pair{"removed", &batch_.removed()}}) {
    if (records->empty()) continue;
    outcome.message += std::string("\nalready ") + done + ": ";
    bool first = true;
    records->for_each([&](std::string_view record) {
      if (!first) outcome.message += ", ";
      first = false;
      outcome.message += terminal_safe(record);
    });
  }
  return outcome;
}

}  // namespace quintavo
