#include "browse/browse_row.h"

#include "platform/error_numbers.h"
#include "records/access_record.h"
#include "records/stored_record.h"

namespace quintavo {

void read_row_record(browse_row& row) {
  const record_read read = read_record(access_record_name(row.program));
  row.error = 0;
  row.level = 0;
  row.comment.clear();
  row.comment_lost = false;
  if (const auto* failed = read.failure()) {
    row.state = record_state::failed;
    row.error = failed->number;
  } else if (const auto* stored = read.record()) {
    row.level = stored->record.level;
    row.comment = stored->record.comment;
    row.comment_lost = stored->comment_lost;
    row.state = level_accepted(row.level) ? record_state::ok : record_state::invalid;
  } else {
    row.state = record_state::absent;
  }
}

bool has_problem(const browse_row& row) {
  return row.state == record_state::failed || row.state == record_state::invalid ||
         row.comment_lost;
}

std::string state_words(const browse_row& row) {
  switch (row.state) {
    case record_state::unread: return "";
    case record_state::absent: return "absent";
    case record_state::failed: return "error " + std::to_string(row.error);
    case record_state::invalid: return "level " + std::to_string(row.level);
    case record_state::ok: break;
  }
  return row.comment_lost ? "comment lost" : "ok";
}

std::string state_sentence(const browse_row& row) {
  switch (row.state) {
    case record_state::unread: return "";
    case record_state::absent: return "no record";
    case record_state::failed:
      return std::string(row.error == dos_error::invalid_numeric_format ? "fails to load: "
                                                                        : "cannot be read: ") +
             "error " + std::to_string(row.error) + " (" + std::string(error_words(row.error)) +
             ")";
    case record_state::invalid:
      return "level " + std::to_string(row.level) + " outside " + std::to_string(lowest_level) +
             " to " + std::to_string(highest_level);
    case record_state::ok: break;
  }
  return row.comment_lost ? "the level line ends in LF, not CR LF: the comment after it is lost"
                          : "ok";
}

}  // namespace quintavo
