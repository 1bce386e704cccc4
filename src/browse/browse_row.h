// SPDX-License-Identifier: GPL-3.0-or-later
// One program of the browse screen and what its record held when last read: the row model that
// the list, the filter and the search share, its record told by the records room's row view.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "platform/bounded_lock.h"
#include "records/record_row.h"

namespace quintavo {

// A comment as a row holds it: nothing for a row without one (most of a large directory's rows
// before their records are read), else its bytes in one allocation of their own.
class row_comment {
 public:
  row_comment() = default;
  // NOLINTNEXTLINE(google-explicit-constructor): a read's text is a comment as it stands
  row_comment(std::string_view text) { assign(text); }
  row_comment(const row_comment& other) { assign(other); }
  row_comment(row_comment&&) noexcept = default;
  row_comment& operator=(const row_comment& other) {
    if (this != &other) assign(other);
    return *this;
  }
  row_comment& operator=(row_comment&&) noexcept = default;
  row_comment& operator=(std::string_view text) {
    assign(text);
    return *this;
  }
  ~row_comment() = default;

  std::string_view view() const noexcept {
    if (!bytes_) return {};
    std::uint32_t size = 0;
    std::memcpy(&size, bytes_.get(), sizeof size);
    return {bytes_.get() + sizeof size, size};
  }
  // NOLINTNEXTLINE(google-explicit-constructor): read as text wherever text is asked for
  operator std::string_view() const noexcept { return view(); }
  std::size_t size() const noexcept { return view().size(); }
  bool empty() const noexcept { return !bytes_; }
  friend bool operator==(const row_comment& a, std::string_view b) noexcept {
    return a.view() == b;
  }
  friend std::ostream& operator<<(std::ostream& out, const row_comment& c) {
    return out << c.view();
  }

 private:
  void assign(std::string_view text);
  std::unique_ptr<char[]> bytes_;  // its size (4 bytes), then the bytes; none when empty
};

struct browse_row {
  std::string program;  // as the walk shows it
  row_comment comment;  // CP437 bytes, when read
  record_facts facts;   // of the last read
  bool read = false;    // whether `facts` and `comment` hold a read yet
  bool marked = false;
  std::uint32_t walk_position = 0;  // in the walk's order
};

// Reads the record of row.program in the current directory into the row. Never throws for the
// record itself: a failed read is the row's state. With lock_wait::none a record whose lock
// another process holds leaves the row as it was, to be read again later.
void read_into_row(browse_row& row, lock_wait wait = lock_wait::within_budget);

// Whether the row's record is one --check counts as a problem.
bool has_problem(const browse_row& row);
// Whether it was read and holds a level (in the editor's range or not); whether it was read and
// there is none.
bool has_level(const browse_row& row);
bool is_absent(const browse_row& row);

// The record's state in the list's few columns, as --list's status: "ok", "absent",
// "error 106", "invalid", "comment lost", "not hidden" ...; empty before the first read.
std::string state_words(const browse_row& row);

// The same in --check's full words, for the line under the list.
std::string state_sentence(const browse_row& row);

}  // namespace quintavo
