// SPDX-License-Identifier: GPL-3.0-or-later
// One program of the browse screen and what its record held when last read: the row model that
// the list, the filter and the search share, its record told by the records room's row view.
#pragma once

#include <cstdint>
#include <string>

#include "platform/bounded_lock.h"
#include "records/record_row.h"

namespace quintavo {

struct browse_row {
  std::string program;  // as the walk shows it
  std::string comment;  // CP437 bytes, when read
  record_facts facts;   // of the last read
  bool read = false;    // whether `facts` and `comment` hold a read yet
  bool marked = false;
  std::uint32_t walk_position = 0;  // in the walk's order
};

// Reads the record of row.program in the current directory into the row. Never throws for the
// record itself: a failed read is the row's state. With lock_wait::none a record whose lock
// another process holds leaves the row as it was, to be read again later.
void read_row_record(browse_row& row, lock_wait wait = lock_wait::within_budget);

// Whether the row's record is one --check counts as a problem.
bool has_problem(const browse_row& row);
// Whether it was read and holds a level (in the editor's range or not); whether it was read and
// there is none.
bool has_level(const browse_row& row);
bool is_absent(const browse_row& row);

// The record's state in the list's few columns, as --list's status: "ok", "absent",
// "error 106", "invalid", "comment lost", "not hidden" ...; empty before the first read.
std::string state_words(const browse_row& row);

// The same in --check's full words, for the line under the list.
std::string state_sentence(const browse_row& row);

}  // namespace quintavo
