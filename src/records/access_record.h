// SPDX-License-Identifier: GPL-3.0-or-later
// The access record beside each program: level line and comment line, CR LF each, hidden.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "records/record_limits.h"

namespace quintavo {

// A record keeps this many bytes of a comment.
inline constexpr std::size_t comment_capacity = 255;

struct access_record {
  std::int16_t level = 0;
  std::string comment;  // CP437 bytes, at most comment_capacity

  friend bool operator==(const access_record&, const access_record&) = default;
};

// BACKUP.EXE -> BACKUP.QTV: the last four characters dropped (all of a shorter name), the rest
// in upper case, ".QTV" appended.
std::string access_record_name(std::string_view program_name);

// The record found for the name, as the editor takes it (read_record in stored_record.h):
// nullopt when there is none or it cannot be opened; throws io_error for one that was opened and
// does not read (106 for a bad level, or the operating system's number), at "reading NAME".
std::optional<access_record> load_access_record(std::string_view record_name);

// Replaces the record crash-safely (the file found for the name, under its own name) and
// hides it; throws io_error on failure (3 missing directory, 5 access denied, 101 disk full,
// 150 read-only), leaving the old record whole. The replace alone: no lock, no comparison, no
// log; an operator's save goes through record_change.h.
void save_access_record(std::string_view record_name, std::int16_t level, std::string_view comment);

}  // namespace quintavo
