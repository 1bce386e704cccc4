// The access record beside each program: level line and comment line, CR LF each, hidden.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quintavo {

// The levels the editor's level field accepts.
inline constexpr std::int16_t lowest_level = 0;
inline constexpr std::int16_t highest_level = 10;
constexpr bool level_accepted(std::int16_t level) {
  return level >= lowest_level && level <= highest_level;
}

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

// The record found for the name (exact spelling first, else ignoring case), read under the
// shared lock of its directory; nullopt when it cannot be opened or is no regular file; throws
// io_error (106 for a bad level, or the operating system's number for a failed read), at
// "reading NAME".
std::optional<access_record> load_access_record(std::string_view record_name);

// A record as it lies on disk: the file's own name (found ignoring case) and its contents.
struct stored_access_record {
  std::string file_name;
  access_record record;
  bool comment_lost = false;  // a comment on an LF-ended line, which the reader skipped
  bool beyond_bound = false;  // longer than record_read_bound: the rest is never read
};

// As load_access_record, with the name of the file that was read, and nullopt only when no
// entry of that name exists ignoring case: one that cannot be opened throws io_error (5 for
// access denied and for anything that is not a regular file), at "opening NAME". Opens nothing
// for writing.
std::optional<stored_access_record> find_access_record(std::string_view record_name);

// Replaces the record crash-safely (the file found for the name, under its own name) and
// hides it; throws io_error on failure (3 missing directory, 5 access denied, 101 disk full,
// 150 read-only), leaving the old record whole. The replace alone: no lock, no comparison, no
// log; an operator's save goes through record_change.h.
void save_access_record(std::string_view record_name, std::int16_t level, std::string_view comment);

}  // namespace quintavo
