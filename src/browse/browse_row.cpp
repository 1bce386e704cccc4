// SPDX-License-Identifier: GPL-3.0-or-later
#include "browse/browse_row.h"

#include <optional>

#include "records/access_record.h"
#include "records/stored_record.h"

namespace quintavo {

// The new buffer is filled completely before it replaces the old one, so a text that points into
// this row's own bytes is copied intact, and a failed allocation leaves the old comment. Empty
// text must free the buffer, because empty() tests nothing but the pointer.
void row_comment::assign(std::string_view text) {
  if (text.empty()) {
    bytes_.reset();
    return;
  }
  const auto size = static_cast<std::uint32_t>(text.size());
  std::unique_ptr<char[]> bytes(new char[sizeof size + text.size()]);
  // memcpy matches how view() reads the size back. A 5-byte comment takes 9 bytes in all.
  std::memcpy(bytes.get(), &size, sizeof size);
  std::memcpy(bytes.get() + sizeof size, text.data(), text.size());
  bytes_ = std::move(bytes);
}

void read_into_row(browse_row& row, lock_wait wait) {
  const std::string record_name = access_record_name(row.program);
  std::optional<record_read> if_free = wait == lock_wait::none
                                           ? read_record_if_free(record_name)
                                           : std::optional(read_record(record_name));
  // Leaving before anything is assigned keeps `read` as it was, so an unread row still counts as
  // unread.
  if (!if_free) return;
  record_row read = row_of_read(row.program, std::move(*if_free));
  // Facts are taken while the read is whole; the next line moves its comment out.
  row.facts = read.facts();
  row.comment = std::move(read.comment).value_or(std::string());
  row.read = true;
}

bool has_problem(const browse_row& row) { return row.read && row.facts.problem(); }

bool has_level(const browse_row& row) {
  return row.read &&
         (row.facts.state == record_state::ok || row.facts.state == record_state::invalid);
}

bool is_absent(const browse_row& row) {
  return row.read && row.facts.state == record_state::absent;
}

std::string state_words(const browse_row& row) {
  return row.read ? status_words(row.facts) : std::string();
}

std::string state_sentence(const browse_row& row) {
  return row.read ? facts_sentence(row.facts, row.comment.size()) : std::string();
}

}  // namespace quintavo
