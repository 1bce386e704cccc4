#include "cli/record_refusal.h"

#include <cerrno>
#include <cstdio>

#include "cli/messages.h"
#include "platform/error_numbers.h"
#include "platform/io_error.h"
#include "platform/record_file.h"
#include "platform/record_removal.h"
#include "records/access_record.h"
#include "records/failure_words.h"

namespace quintavo {

namespace {

// No save replaces it: a rename cannot go over a directory, the others are not records, and a
// link another user owns is not ours to replace.
bool never_replaced(record_entry kind) {
  return kind == record_entry::directory || kind == record_entry::pipe ||
         kind == record_entry::device || kind == record_entry::socket || link_not_followed(kind);
}

}  // namespace

std::string save_refusal(const record_row& row, std::string_view record_name, kept_parts kept) {
  const std::string record = visible(row.record ? *row.record : find_record_file(record_name));
  if (row.state() == record_state::failed) {
    const std::string words = facts_sentence(row.facts(), 0);
    if (never_replaced(row.entry)) return record + ": " + words;
    if (kept.level && kept.comment)
      return record + ": " + words + "; give it both a level and a comment";
    if (kept.level || kept.comment)
      return record + ": " + words + "; give it a " + (kept.level ? "level" : "comment");
    return "";
  }
  if (row.findings.has(finding::comment_lost) && kept.comment)
    return record + ": " + std::string(comment_lost_words) + "; give it a comment";
  return "";
}

namespace {

// A record in whose place something stands that no removal takes, or that cannot be opened.
std::string unreadable_removal(const record_row& row, std::string_view record_name) {
  if (row.state() != record_state::failed) return "";
  const std::string record = visible(row.record ? *row.record : find_record_file(record_name));
  const std::string words = facts_sentence(row.facts(), 0);
  if (never_replaced(row.entry)) return record + ": " + words;
  if (row.error_place.starts_with("opening"))
    return record + ": " + words + "; a record is removed only where it can be read";
  return "";
}

}  // namespace

std::string removal_refusal(const record_row& row, std::string_view record_name) {
  if (std::string why = unreadable_removal(row, record_name); !why.empty()) return why;
  if (row.state() == record_state::absent) return "";
  const int blocked = removal_blocked(record_name);
  if (blocked == 0) return "";
  const std::string record = visible(row.record ? *row.record : find_record_file(record_name));
  return record + ": cannot be removed: " + failure_words(dos_error_from_errno(blocked)) +
         ": the run directory " +
         (blocked == EPERM ? "is sticky and neither it nor the record is this user's"
                           : "is not writable by this user");
}

}  // namespace quintavo
