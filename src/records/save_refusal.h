// SPDX-License-Identifier: GPL-3.0-or-later
// What no save can take, known before anything is written: the refusal before a batch, asked by
// --set, --apply, --edit and the browse screen's batch, so that a batch and its dry run stop
// before their first write rather than half-way, and alike.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/record_entry.h"
#include "records/record_findings.h"
#include "records/record_row.h"
#include "records/stored_record.h"

namespace quintavo {

// The parts of the stored record a change keeps.
struct kept_parts {
  bool level = false;
  bool comment = false;
};

// What a refusal is told of a record as it was read.
struct record_as_read {
  std::string record_name;                  // the name asked for, as access_record_name makes it
  std::string record_file;                  // its own name as found, or the one a save would give
  std::optional<std::string> failed_words;  // --check's words for a read that failed
  bool comment_lost = false;                // its comment on an LF-ended line
  // It holds the very bytes the change writes: nothing is written, whichever way.
  bool holds_already = false;
};

// No save (nor removal) replaces it: a rename cannot go over a directory, the others are not
// records, and a link another user owns is not ours to replace.
bool never_replaced(record_entry kind);

// Whether the record as `read` holds the bytes of `level` and `comment` (none: its own kept).
bool holds_change(const record_read& read, std::int16_t level,
                  const std::optional<std::string>& comment);

// Why saving the record read as `read` with the parts `kept` must fail, in --check's words and
// "RECORD: " before them; empty when the save may go ahead. A directory, pipe, device or socket
// in the record's place is never replaced; a record that cannot be read cannot give a part; a
// comment the reader skips (its line ends in LF) cannot be kept, since no reader of the record
// takes it: the change must give one. Then, unless it holds the bytes already, the way the
// save would take (check_save_way in record_file.h) must be open to this caller, and a rewrite
// in place must be able to put the old bytes back: the record readable, within the read bound.
std::string save_refusal(const record_as_read& read, kept_parts kept);

// What the refusal is told of `row`, the record `record_name` in the current directory.
record_as_read as_read(const record_row& row, std::string_view record_name);

}  // namespace quintavo
