// SPDX-License-Identifier: GPL-3.0-or-later
#include "records/save_refusal.h"

#include "platform/error_numbers.h"
#include "platform/record_entry.h"
#include "platform/record_file.h"
#include "records/record_reader.h"
#include "text/locale_encoding.h"
#include "text/visible.h"

namespace quintavo {

namespace {

// A rewrite in place that could not put the old bytes back after a failed write: why, in the
// words a row gives for it.
std::string nothing_to_put_back(old_bytes_kept kept) {
  // A value other than unreadable is worded as too large, so call this only when the old bytes
  // were not kept.
  const std::string why = kept == old_bytes_kept::unreadable
                              ? failed_read_words(dos_error::access_denied)
                              : beyond_bound_words();
  return why + "; rewritten in place, it could not be put back if the write failed";
}

}  // namespace

bool never_replaced(record_entry kind) {
  return kind == record_entry::directory || kind == record_entry::pipe ||
         kind == record_entry::device || kind == record_entry::socket || link_not_followed(kind);
}

bool holds_change(const record_read& read, std::int16_t level,
                  const std::optional<std::string>& comment) {
  // Compares the exact bytes a save would write, so a record with the same level and comment but
  // other line ends does not count as holding the change. Without a new comment, the one read
  // stands in.
  const stored_record* stored = read.record();
  return stored != nullptr && stored->fingerprint.holds(format_access_record(
                                  level, comment.value_or(stored->record.comment)));
}

std::string save_refusal(const record_as_read& read, kept_parts kept) {
  const std::string record = make_terminal_safe(read.record_file, locale_is_utf8()) + ": ";
  if (read.failed_words) {
    const std::string& words = *read.failed_words;
    // No new level or comment helps against a directory or a pipe, so the advice below is left
    // out.
    if (never_replaced(record_entry_kind(read.record_name))) return record + words;
    if (kept.level && kept.comment) return record + words + "; give it both a level and a comment";
    // With neither part kept, the save needs nothing from the unreadable record, and control goes
    // on to the checks of the way to save.
    if (kept.level || kept.comment)
      return record + words + "; give it a " + (kept.level ? "level" : "comment");
  } else if (read.comment_lost && kept.comment) {
    return record + std::string(comment_lost_words) + "; give it a comment";
  }
  // Nothing would be written, so how a save could be made does not matter.
  if (read.holds_already) return "";
  const save_way_check way = check_save_way(read.record_name);
  if (!way.refused.empty()) return record + way.refused;
  if (way.old_bytes != old_bytes_kept::kept) return record + nothing_to_put_back(way.old_bytes);
  return "";
}

record_as_read as_read(const record_row& row, std::string_view record_name) {
  // holds_already is not set here; a caller that knows the new values sets it, as holds_change can
  // tell.
  record_as_read read{std::string(record_name),
                      row.record ? *row.record : find_record_file(record_name), std::nullopt,
                      row.findings.has(finding::comment_lost)};
  if (row.state() == record_state::failed) read.failed_words = facts_sentence(row.facts(), 0);
  return read;
}

}  // namespace quintavo
