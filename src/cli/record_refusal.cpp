#include "cli/record_refusal.h"

#include "cli/set.h"
#include "platform/io_error.h"
#include "platform/record_file.h"
#include "records/access_record.h"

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

}  // namespace quintavo
