// What --check reports of a record the reader could not take, and what the refusal before a
// batch is told of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "cli/list.h"
#include "records/save_refusal.h"

namespace quintavo {

// What --check says of a record that cannot be read, and the kind its JSON names.
struct read_finding {
  std::string_view kind;  // "not_regular", "load_failed" or "unreadable"
  std::string words;      // "not a regular file (a directory)", "cannot be read: error 005 (...)"
};
// Of a row whose read failed (row_state::failed), for the record `record_name` in the current
// directory.
read_finding failed_read_finding(const list_row& row, std::string_view record_name);

// --check's words for a level the editor refuses, a record longer than a reader reads, and a
// comment longer than the editor keeps.
std::string level_outside_words(std::int16_t level);
std::string beyond_bound_words();
std::string comment_too_long_words(std::size_t characters);

// What the refusal before a batch (records/save_refusal.h) is told of `row`, the record
// `record_name` in the current directory.
record_as_read as_read(const list_row& row, std::string_view record_name);

// Why removing the record of `row` must fail, as save_refusal says it: a directory, pipe, device,
// socket or another user's link in its place is no record to remove, and a record that cannot be
// opened is not removed unseen (its removal could not be compared nor logged with what it held),
// and one this user could not unlink (the directory not writable, or sticky and neither it nor
// the record the user's) is refused before the first removal, dry run or not.
std::string removal_refusal(const list_row& row, std::string_view record_name);

}  // namespace quintavo
