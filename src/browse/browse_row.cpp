#include "browse/browse_row.h"

#include "records/access_record.h"
#include "records/failure_words.h"
#include "records/record_findings.h"
#include "records/record_limits.h"
#include "records/stored_record.h"

namespace quintavo {

void read_row_record(browse_row& row) {
  const record_read read = read_record(access_record_name(row.program));
  row.error = 0;
  row.level = 0;
  row.comment.clear();
  row.comment_lost = false;
  row.beyond_bound = false;
  if (const auto* failed = read.failure()) {
    row.state = record_state::failed;
    row.error = failed->number;
    row.entry = failed->entry;
  } else if (const auto* stored = read.record()) {
    row.level = stored->record.level;
    row.comment = stored->record.comment;
    row.comment_lost = stored->comment_lost;
    row.beyond_bound = stored->beyond_bound;
    row.state = level_accepted(row.level) ? record_state::ok : record_state::invalid;
  } else {
    row.state = record_state::absent;
  }
}

namespace {

bool comment_too_long(const browse_row& row) { return row.comment.size() > comment_limit; }

}  // namespace

// The problems --check finds in a record it reads; not those it finds from the whole directory
// (records that differ only in case) or from the file's attributes (not hidden).
bool has_problem(const browse_row& row) {
  return row.state == record_state::failed || row.state == record_state::invalid ||
         row.comment_lost || row.beyond_bound || comment_too_long(row);
}

std::string state_words(const browse_row& row) {
  switch (row.state) {
    case record_state::unread: return "";
    case record_state::absent: return "absent";
    case record_state::failed: return failure_short(row.error);
    case record_state::invalid: return "level " + std::to_string(row.level);
    case record_state::ok: break;
  }
  if (row.comment_lost) return "comment lost";
  if (row.beyond_bound) return "too large";
  if (comment_too_long(row)) return "long comment";
  return "ok";
}

std::string state_sentence(const browse_row& row) {
  switch (row.state) {
    case record_state::unread: return "";
    case record_state::absent: return "no record";
    case record_state::failed:
      return failed_read_finding(row.entry, row.error) == finding::not_regular
                 ? not_regular_words(row.entry)
                 : failed_read_words(row.error);
    case record_state::invalid: return level_outside_words(row.level);
    case record_state::ok: break;
  }
  if (row.comment_lost) return std::string(comment_lost_words);
  if (row.beyond_bound) return beyond_bound_words();
  if (comment_too_long(row)) return comment_too_long_words(row.comment.size());
  return "ok";
}

}  // namespace quintavo
