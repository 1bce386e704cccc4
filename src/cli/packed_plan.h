// SPDX-License-Identifier: GPL-3.0-or-later
// What a check of many rows holds until the first write, packed: every program file of the run
// directory, the first row met for each record, and the changes. A run of 200,000 rows costs a
// few dozen bytes a row here, not a string, a node and a row of strings each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/access_record.h"
#include "records/expected_record.h"
#include "records/name_blocks.h"

namespace quintavo {

// What a row asks of its record, each part none where the stored one stays.
struct planned_change {
  std::string program;
  std::optional<std::int16_t> level;
  std::optional<std::string> comment;
  bool hidden_mark_only = false;  // the row keeps the record; it lacks the hidden attribute
  bool remove = false;            // the record goes (a JSON line whose after is null)
  // What the record must hold at the write, as a --diff line's before gives it.
  std::optional<expected_record> expected = {};
  std::size_t line = 0;  // of the row, to name it
  // The record file a line without a program names (an orphan's removal); empty otherwise.
  std::string orphan_record = {};
};

// The record a change is for: its program's, or the orphan its line names.
std::string record_of(const planned_change& change);

// The program files of a directory by name, packed; names are looked up as given (the walk's
// upper case).
class program_table {
 public:
  using handle = name_blocks::handle;
  // Room for `names` names without growing.
  explicit program_table(std::size_t names);
  void add(std::string_view name);
  std::optional<handle> find(std::string_view name) const;
  std::string name(handle h) const { return names_.at(h); }
  std::string_view stem(handle h) const { return names_.stem(h); }
  std::size_t count() const noexcept { return names_.count(); }
  template <typename visit>
  void for_each(visit&& f) const {
    names_.for_each([&](handle h) { f(names_.at(h)); });
  }

 private:
  static constexpr std::uint32_t empty_slot = 0xffffffff;  // never a handle: no entry starts there
  void grow();
  std::size_t slot_of(std::string_view name) const;
  name_blocks names_;
  std::vector<std::uint32_t> slots_;  // open addressing by the name's hash
};

// The changes of a plan in order, each as a few numbers (its program as a handle of the
// programs it was planned against) and its strings in one buffer.
class packed_changes {
 public:
  packed_changes() = default;
  explicit packed_changes(const program_table* programs) : programs_(programs) {}
  std::size_t size() const noexcept { return entries_.size(); }
  bool empty() const noexcept { return entries_.empty(); }
  void clear() noexcept;
  void push_back(const planned_change& change);
  // Change `i` replaced (its old strings stay in the buffer: a rare case, two rows of a record).
  void set(std::size_t i, const planned_change& change);
  planned_change operator[](std::size_t i) const;

  class iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = planned_change;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = planned_change;
    iterator(const packed_changes* of, std::size_t at) : of_(of), at_(at) {}
    planned_change operator*() const { return (*of_)[at_]; }
    iterator& operator++() {
      ++at_;
      return *this;
    }
    friend bool operator==(const iterator&, const iterator&) = default;

   private:
    const packed_changes* of_;
    std::size_t at_;
  };
  iterator begin() const { return {this, 0}; }
  iterator end() const { return {this, entries_.size()}; }

 private:
  struct entry {
    std::uint32_t program = 0;  // a handle of programs_, or an orphan's record in strings_
    std::uint32_t line = 0;
    // Where its rarer parts start in strings_: the comment, then the expected record's level
    // (2 bytes) and comment, each there only as its flags say.
    std::uint32_t parts = 0;
    std::int16_t level = 0;
    std::uint8_t flags = 0;
  };
  entry packed(const planned_change& change);
  void add_bytes(std::string_view s);
  void add_string(std::string_view s);
  std::string bytes_at(std::uint32_t& at, std::size_t size) const;
  std::string string_at(std::uint32_t& at) const;

  const program_table* programs_ = nullptr;
  std::deque<entry> entries_;  // in blocks: never copied whole as it grows
  std::deque<char> strings_;   // each a 4-byte size, then its bytes; never copied whole either
};

// For each record a row named, the first such row, found by the record's program's stem (a
// record is named after it, so every program of one record shares it). What a later row of the
// record needs of the first: its line, its change, whether it changes the record.
struct first_row {
  program_table::handle program = 0;
  std::uint32_t change = 0;     // its place among the changes, or no_change
  std::uint32_t line : 24 = 0;  // an input of at most 16 MiB has fewer lines
  bool as_listed : 1 = false;   // it changes nothing of the record
  bool removes : 1 = false;
  static constexpr std::uint32_t no_change = 0xffffffff;
};

class first_rows {
 public:
  // At most one for each program.
  explicit first_rows(const program_table& programs);
  // The first row of the record of `program`'s stem, or null.
  first_row* find(std::string_view stem);
  void add(const first_row& row);

 private:
  std::size_t slot_of(std::string_view stem) const;
  const program_table& programs_;
  std::vector<first_row> rows_;
  std::vector<std::uint32_t> slots_;  // indexes into rows_, by the stem's hash
};

}  // namespace quintavo
