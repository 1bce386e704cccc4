// A record as it lies on disk at one moment: parsed, and fingerprinted so that any later change
// of its file can be told from none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

// The io_error that loading a record throws, kept to be thrown where the caller decides.
struct read_failure {
  int number = 0;
  std::string place;
};

struct stored_record {
  record_fingerprint fingerprint;       // with `whole`; otherwise only exists and file_name
  std::optional<access_record> record;  // when it exists and reads
  std::optional<read_failure> failure;  // when it exists and does not read
  bool comment_lost = false;            // read, its comment on an LF-ended line the reader skips
  bool beyond_bound = false;            // read, but longer than record_read_bound

  // Throws the failure as a fresh io_error, if there is one.
  void throw_if_failed() const;
};

// How a record that cannot be opened counts: as the editor takes it, absent; or, for the modes
// without a screen, absent only when no entry of its name exists, else a failure.
enum class record_open { editor, strict };

// Reads the record found for the name, under a shared lock on its own file; with `whole` as far
// as record_read_bound, for the fingerprint, else only as far as its comment line.
stored_record read_stored_record(std::string_view record_name, bool whole, record_open how);

}  // namespace quintavo
