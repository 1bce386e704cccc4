// A record as it lies on disk at one moment: parsed, and fingerprinted so that any later change
// of its file can be told from none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "records/access_record.h"

namespace quintavo {

// Records are a few hundred bytes; a larger file is kept as its first bytes, its length and a
// digest of all of it.
inline constexpr std::size_t fingerprint_bytes_kept = 4096;

struct record_fingerprint {
  bool exists = false;    // a regular file was found and opened
  std::string file_name;  // its own name, found ignoring case
  std::string bytes;      // all of them, or the first fingerprint_bytes_kept
  std::uint64_t size = 0;
  std::uint64_t digest = 0;  // FNV-1a of all of them
  int error = 0;             // the errno of a failed read

  // Whether the file holds exactly `contents`.
  bool holds(std::string_view contents) const {
    return exists && error == 0 && size == contents.size() && bytes == contents;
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
};

// How a record that cannot be opened counts: as the editor takes it, absent; or, for the modes
// without a screen, absent only when no entry of its name exists, else a failure.
enum class record_open { editor, strict };

// Reads the record found for the name; with `whole` to its end, for the fingerprint, else only
// as far as its comment line; with `lock_to_read` under the shared lock of its directory
// (callers that hold the exclusive one pass false).
stored_record read_stored_record(std::string_view record_name, bool whole, bool lock_to_read,
                                 record_open how);

}  // namespace quintavo
