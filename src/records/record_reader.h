// SPDX-License-Identifier: GPL-3.0-or-later
// The record's bytes: the level token reader and the line rules, over any byte stream.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/byte_source.h"
#include "records/access_record.h"

namespace quintavo {

struct record_read_result {
  access_record record;  // level 0 and no comment when error is set
  int error = 0;         // the DOS error number that ends the editor, 0 when none
  // The level line held an LF followed by text before its CR: a comment on a line ended by LF
  // alone, which the reader skips as the rest of the level line.
  bool comment_lost = false;
};

// Reads a record from `source` in constant memory: the level token, the rest of its line, the
// comment (at most comment_capacity bytes, unchanged) and the rest of its line. CR ends a line,
// with an LF directly after it; byte 26 or the end ends the data. The first failure wins: 106 for a
// bad level, or the number for the source's failed read.
record_read_result parse_access_record(byte_source& source);

// The same over bytes in memory.
record_read_result parse_access_record(std::string_view bytes);

// The level in decimal, CR LF, the comment's bytes (the first comment_capacity), CR LF.
std::string format_access_record(std::int16_t level, std::string_view comment);

}  // namespace quintavo
