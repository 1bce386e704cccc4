// Why a record cannot be saved, known before anything is written: what --check reports of a
// record the reader could not take, and the refusals of a batch that follow from it, so that a
// batch (and its dry run) stops before its first write rather than half-way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "records/record_row.h"

namespace quintavo {

// The parts of the stored record a change keeps.
struct kept_parts {
  bool level = false;
  bool comment = false;
};

// Why saving the record of `row` with the parts `kept` must fail, in --check's words and
// "RECORD: " before them; empty when the save may go ahead. A directory, pipe, device or socket
// in the record's place is never replaced; a record that cannot be read cannot give a part; a
// comment the reader skips (its line ends in LF) cannot be kept, since no reader of the record
// takes it: the change must give one.
std::string save_refusal(const record_row& row, std::string_view record_name, kept_parts kept);

// Why removing the record of `row` must fail, as save_refusal says it: a directory, pipe, device,
// socket or another user's link in its place is no record to remove, and a record that cannot be
// opened is not removed unseen (its removal could not be compared nor logged with what it held),
// and one this user could not unlink (the directory not writable, or sticky and neither it nor
// the record the user's) is refused before the first removal, dry run or not.
std::string removal_refusal(const record_row& row, std::string_view record_name);

}  // namespace quintavo
