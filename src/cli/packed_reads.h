// SPDX-License-Identifier: GPL-3.0-or-later
// The rows an edit of every record was made of, and each record's read as its digest, held until
// the edit is saved: packed, a few numbers and the strings of each in one buffer, found by name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/read_digest.h"
#include "records/record_row.h"
#include "records/stored_record.h"

namespace quintavo {

class packed_reads {
 public:
  // The row of a program and the digest of its record's read; a program added twice keeps the
  // first.
  void add(const record_row& row, const record_fingerprint& read);
  std::optional<record_row> row(std::string_view program) const;
  const read_digest* digest(std::string_view program) const;

 private:
  struct entry {
    std::uint32_t strings = 0;  // where its strings start (block and offset): program, comment,
                                // record (unless the name it is given), error place, each sized
    read_digest read;
    std::int32_t error = 0;
    std::int16_t level = 0;
    finding_set findings;
    std::uint8_t kind = 0;  // a record_entry, in a byte
    std::uint8_t flags = 0;
  };
  const entry* find(std::string_view program) const;
  void grow();
  static constexpr std::size_t block_size = std::size_t{1} << 20;
  std::string_view string_at(std::uint32_t& at) const;
  // Where strings of `size` bytes in all go, in one block.
  std::uint32_t room_for(std::size_t size);
  void add_string(std::uint32_t& at, std::string_view s);

  // In blocks, neither copied whole as it grows: an entry's strings never span two blocks.
  std::deque<entry> entries_;
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::size_t used_ = block_size;     // of the last block
  std::vector<std::uint32_t> slots_;  // indexes into entries_, by the program's hash
};

}  // namespace quintavo
