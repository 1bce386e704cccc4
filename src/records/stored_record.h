// SPDX-License-Identifier: GPL-3.0-or-later
// One read of a record, and the one value it ends in: no record there, the record as it lies on
// disk (with what a later compare-before-save needs), or a failure with its DOS number and
// place. Every reader reads through read_record; what a mode makes of the three is its own rule.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/record_file.h"
#include "records/access_record.h"

namespace quintavo {

// What a record file held, told from any later state of it without reading past
// record_read_bound: its first bytes and the file's identity (which file, its size, its times).
struct record_fingerprint {
  bool exists = false;    // a regular file was found and opened
  std::string file_name;  // its own name, found ignoring case
  std::string bytes;      // the first record_read_bound of them
  file_identity identity;
  int error = 0;  // the errno of a failed read

  // Whether the file holds exactly `contents`.
  bool holds(std::string_view contents) const {
    return exists && error == 0 && identity.size == contents.size() && bytes == contents;
  }
  friend bool operator==(const record_fingerprint&, const record_fingerprint&) = default;
};

// No entry of the record's name, even ignoring case.
struct record_absent {
  std::string file_name;  // the name a record saved now would take
};

// A record file, read.
struct stored_record {
  access_record record;
  bool comment_lost = false;   // its comment on an LF-ended line, which the reader skips
  bool beyond_bound = false;   // longer than record_read_bound: the rest is never read
  std::optional<bool> hidden;  // nullopt where the file system keeps no hidden mark
  // Its file ends with no line end (an empty one too), as an interrupted rewrite leaves it.
  bool cut_short = false;
  record_fingerprint fingerprint;
  // Other entries differ from its name only in case, as the lookup that found it knew.
  std::optional<bool> case_twins = std::nullopt;
};

// Something stands under the record's name that does not read as a record.
struct record_read_failure {
  enum class stage {
    opening,  // it cannot be opened: not a regular file, a link not followed, no permission
    reading,  // it was opened: a bad level (106) or a failed read or close
  };
  stage at = stage::opening;
  int number = 0;     // the DOS error number
  std::string place;  // "opening NAME (a pipe, not a regular file)", "reading NAME"
  std::string file_name;
  record_fingerprint fingerprint;  // of a file that was opened; none for one that was not
  record_entry entry = record_entry::regular_file;  // what stood in the record's place
};

class record_read {
 public:
  explicit record_read(std::variant<record_absent, stored_record, record_read_failure> value)
      : value_(std::move(value)) {}

  bool absent() const { return std::holds_alternative<record_absent>(value_); }
  const stored_record* record() const { return std::get_if<stored_record>(&value_); }
  stored_record* record() { return std::get_if<stored_record>(&value_); }
  const record_read_failure* failure() const { return std::get_if<record_read_failure>(&value_); }
  bool cannot_be_opened() const {
    return failure() != nullptr && failure()->at == record_read_failure::stage::opening;
  }

  // The record file's own name as found (ignoring case), or the one a save would give it.
  const std::string& file_name() const;
  // What a compare-before-save holds the record to later: for a file that was never opened,
  // one that does not exist.
  const record_fingerprint& fingerprint() const;

 private:
  std::variant<record_absent, stored_record, record_read_failure> value_;
};

// A failed read as the fatal error, for a reader that cannot go on without the record.
[[noreturn]] void throw_read_failure(const record_read_failure& failed);

// Reads the record found for the name (exact spelling first, else ignoring case), under a shared
// lock on its own file, as far as record_read_bound at most. A reader that keeps only what the
// record says (a row of a list) leaves the bytes out of the fingerprint, which then holds none.
enum class fingerprint_bytes { kept, left_out };
record_read read_record(std::string_view record_name,
                        fingerprint_bytes bytes = fingerprint_bytes::kept);

// A read by a writer under its lock, with what it met for the replace that follows, so that the
// replace acts on the very file read (record_target).
struct read_to_replace {
  record_read read;
  record_target target;
};
read_to_replace read_record_to_replace(std::string_view record_name);

// The same, but waiting for no lock: nullopt when another process holds the record's lock (a
// rewrite under way), so that what was read before stands until a later read.
std::optional<record_read> read_record_if_free(std::string_view record_name);

}  // namespace quintavo
