#include "cli/record_refusal.h"

#include "cli/messages.h"
#include "platform/io_error.h"
#include "platform/record_file.h"
#include "records/access_record.h"

namespace quintavo {

namespace {

// No save replaces it: a rename cannot go over a directory, the others are not records, and a
// link another user owns is not ours to replace.
bool never_replaced(record_entry kind) {
  return kind == record_entry::directory || kind == record_entry::pipe ||
         kind == record_entry::device || kind == record_entry::socket ||
         kind == record_entry::untrusted_link;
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

}  // namespace quintavo
