// One program of the browse screen and what its record held when last read: the row model that
// the list, the filter and the search share. Reads go through here alone, so the screen does not
// depend on how the records room shapes a read.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/record_entry.h"

namespace quintavo {

enum class record_state : std::uint8_t { unread, ok, invalid, absent, failed };

struct browse_row {
  std::string program;  // as the walk shows it
  std::string comment;  // CP437 bytes, when read
  std::int16_t level = 0;
  record_state state = record_state::unread;
  int error = 0;                                    // the DOS number of a failed read
  record_entry entry = record_entry::regular_file;  // what stood there, for a failed read
  bool comment_lost = false;
  bool beyond_bound = false;  // longer than a reader reads
  bool marked = false;
  std::uint32_t walk_position = 0;  // in the walk's order
};

// Reads the record of row.program in the current directory into the row. Never throws for the
// record itself: a failed read is the row's state.
void read_row_record(browse_row& row);

// Whether the row's record is one --check counts as a problem.
bool has_problem(const browse_row& row);

// The record's state in the list's few columns: "ok", "absent", "error 106", "level 12",
// "comment lost".
std::string state_words(const browse_row& row);

// The same in --check's full words, for the line under the list.
std::string state_sentence(const browse_row& row);

}  // namespace quintavo
