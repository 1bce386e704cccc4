#include "cli/record_refusal.h"

#include <cerrno>
#include <cstdio>

#include "cli/set.h"
#include "platform/error_numbers.h"
#include "platform/io_error.h"
#include "platform/record_file.h"
#include "platform/record_removal.h"
#include "records/access_record.h"
#include "records/save_refusal.h"

namespace quintavo {

read_finding failed_read_finding(const list_row& row, std::string_view record_name) {
  if (const std::string_view kind = record_entry_words(record_entry_kind(record_name));
      !kind.empty())
    return {"not_regular", "not a regular file (" + std::string(kind) + ")"};
  const bool load = row.error == dos_error::invalid_numeric_format;
  return {load ? "load_failed" : "unreadable",
          std::string(load ? "fails to load: " : "cannot be read: ") + row_status(row) + " (" +
              std::string(error_words(row.error)) + ")"};
}

std::string level_outside_words(std::int16_t level) {
  return "level " + std::to_string(level) + " outside " + std::to_string(lowest_level) + " to " +
         std::to_string(highest_level);
}

std::string beyond_bound_words() {
  return "larger than " + std::to_string(record_read_bound) + " bytes: only its first " +
         std::to_string(record_read_bound) + " are read";
}

std::string comment_too_long_words(std::size_t characters) {
  return "comment of " + std::to_string(characters) + " characters; the editor keeps " +
         std::to_string(set_comment_limit);
}

record_as_read as_read(const list_row& row, std::string_view record_name) {
  record_as_read read{std::string(record_name),
                      row.record ? *row.record : find_record_file(record_name), std::nullopt,
                      row.comment_lost};
  if (state_of(row) == row_state::failed)
    read.failed_words = failed_read_finding(row, record_name).words;
  return read;
}

namespace {

// A record in whose place something stands that no removal takes, or that cannot be opened.
std::string unreadable_removal(const list_row& row, std::string_view record_name) {
  if (state_of(row) != row_state::failed) return "";
  const std::string record = visible(row.record ? *row.record : find_record_file(record_name));
  const read_finding finding = failed_read_finding(row, record_name);
  if (never_replaced(record_entry_kind(record_name))) return record + ": " + finding.words;
  if (row.error_place.starts_with("opening"))
    return record + ": " + finding.words + "; a record is removed only where it can be read";
  return "";
}

}  // namespace

std::string removal_refusal(const list_row& row, std::string_view record_name) {
  if (std::string why = unreadable_removal(row, record_name); !why.empty()) return why;
  if (state_of(row) == row_state::absent) return "";
  const int blocked = removal_blocked(record_name);
  if (blocked == 0) return "";
  const std::string record = visible(row.record ? *row.record : find_record_file(record_name));
  const int number = dos_error_from_errno(blocked);
  char code[8];
  std::snprintf(code, sizeof code, "%03d", number);
  return record + ": cannot be removed: error " + code + " (" + std::string(error_words(number)) +
         "): the run directory " +
         (blocked == EPERM ? "is sticky and neither it nor the record is this user's"
                           : "is not writable by this user");
}

}  // namespace quintavo
