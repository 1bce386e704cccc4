// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/packed_plan.h"

#include <algorithm>
#include <functional>
#include <stdexcept>

namespace quintavo {

namespace {

enum flag : std::uint8_t {
  has_level = 1,
  has_comment = 2,
  hidden_only = 4,
  removes = 8,
  has_expected = 16,
  expects_record = 32,
  orphan = 64,  // no program: `program` is the record file's name in strings_
};

std::size_t hash_of(std::string_view s) { return std::hash<std::string_view>{}(s); }

}  // namespace

void packed_changes::clear() noexcept {
  entries_.clear();
  strings_.clear();
}

void packed_changes::add_bytes(std::string_view s) {
  if (strings_.size() + s.size() > 0xffffffffU) throw std::length_error("too many changes");
  strings_.insert(strings_.end(), s.begin(), s.end());
}

void packed_changes::add_string(std::string_view s) {
  const auto size = static_cast<std::uint32_t>(s.size());
  add_bytes({reinterpret_cast<const char*>(&size), 4});
  add_bytes(s);
}

std::string packed_changes::bytes_at(std::uint32_t& at, std::size_t size) const {
  const auto from = strings_.begin() + at;
  at += static_cast<std::uint32_t>(size);
  return {from, from + static_cast<std::ptrdiff_t>(size)};
}

std::string packed_changes::string_at(std::uint32_t& at) const {
  std::uint32_t size = 0;
  const std::string bytes = bytes_at(at, 4);
  std::copy(bytes.begin(), bytes.end(), reinterpret_cast<char*>(&size));
  return bytes_at(at, size);
}

packed_changes::entry packed_changes::packed(const planned_change& change) {
  entry e;
  if (change.program.empty() && !change.orphan_record.empty()) {
    e.flags |= orphan;
    e.program = static_cast<std::uint32_t>(strings_.size());
    add_string(change.orphan_record);
  } else {
    const std::optional<program_table::handle> program =
        programs_ != nullptr ? programs_->find(change.program) : std::nullopt;
    if (!program) throw std::logic_error("a change of a program the plan does not know");
    e.program = *program;
  }
  e.line = static_cast<std::uint32_t>(change.line);
  e.parts = static_cast<std::uint32_t>(strings_.size());
  if (change.level) {
    e.flags |= has_level;
    e.level = *change.level;
  }
  if (change.comment) {
    e.flags |= has_comment;
    add_string(*change.comment);
  }
  if (change.hidden_mark_only) e.flags |= hidden_only;
  if (change.remove) e.flags |= removes;
  if (change.expected) {
    e.flags |= has_expected;
    if (const auto& record = change.expected->record) {
      e.flags |= expects_record;
      add_bytes({reinterpret_cast<const char*>(&record->level), 2});
      add_string(record->comment);
    }
  }
  return e;
}

void packed_changes::push_back(const planned_change& change) { entries_.push_back(packed(change)); }

void packed_changes::set(std::size_t i, const planned_change& change) {
  entries_.at(i) = packed(change);
}

std::string record_of(const planned_change& change) {
  return change.program.empty() ? change.orphan_record : access_record_name(change.program);
}

planned_change packed_changes::operator[](std::size_t i) const {
  const entry& e = entries_.at(i);
  planned_change change;
  if ((e.flags & orphan) != 0) {
    std::uint32_t name_at = e.program;
    change.orphan_record = string_at(name_at);
  } else {
    change.program = programs_->name(e.program);
  }
  change.line = e.line;
  if ((e.flags & has_level) != 0) change.level = e.level;
  std::uint32_t at = e.parts;
  if ((e.flags & has_comment) != 0) change.comment = string_at(at);
  change.hidden_mark_only = (e.flags & hidden_only) != 0;
  change.remove = (e.flags & removes) != 0;
  if ((e.flags & has_expected) != 0) {
    change.expected = expected_record{};
    if ((e.flags & expects_record) != 0) {
      std::int16_t level = 0;
      const std::string level_bytes = bytes_at(at, 2);
      std::copy(level_bytes.begin(), level_bytes.end(), reinterpret_cast<char*>(&level));
      change.expected->record = access_record{level, string_at(at)};
    }
  }
  return change;
}

namespace {

// Slots for `count` entries, at most three quarters full: sized once, never grown.
std::size_t slots_for(std::size_t count) { return count + count / 3 + 16; }

}  // namespace

program_table::program_table(std::size_t names) : slots_(slots_for(names), empty_slot) {}

std::size_t program_table::slot_of(std::string_view name) const {
  return hash_of(name) % slots_.size();
}

void program_table::grow() {
  std::vector<std::uint32_t> old = std::move(slots_);
  slots_.assign(slots_for(names_.count() * 2), empty_slot);
  for (const std::uint32_t h : old) {
    if (h == empty_slot) continue;
    std::size_t i = slot_of(names_.at(h));
    while (slots_[i] != empty_slot) i = (i + 1) % slots_.size();
    slots_[i] = h;
  }
}

void program_table::add(std::string_view name) {
  if ((names_.count() + 1) * 4 > slots_.size() * 3) grow();
  const handle h = names_.add(name);
  std::size_t i = slot_of(name);
  while (slots_[i] != empty_slot) i = (i + 1) % slots_.size();
  slots_[i] = h;
}

std::optional<program_table::handle> program_table::find(std::string_view name) const {
  for (std::size_t i = slot_of(name); slots_[i] != empty_slot; i = (i + 1) % slots_.size()) {
    if (names_.at(slots_[i]) == name) return slots_[i];
  }
  return std::nullopt;
}

first_rows::first_rows(const program_table& programs)
    : programs_(programs), slots_(slots_for(programs.count()), first_row::no_change) {
  rows_.reserve(programs.count());
}

std::size_t first_rows::slot_of(std::string_view stem) const {
  return hash_of(stem) % slots_.size();
}

first_row* first_rows::find(std::string_view stem) {
  for (std::size_t i = slot_of(stem); slots_[i] != first_row::no_change;
       i = (i + 1) % slots_.size()) {
    if (programs_.stem(rows_[slots_[i]].program) == stem) return &rows_[slots_[i]];
  }
  return nullptr;
}

void first_rows::add(const first_row& row) {
  // Never more rows than programs, for which the slots were sized.
  std::size_t i = slot_of(programs_.stem(row.program));
  while (slots_[i] != first_row::no_change) i = (i + 1) % slots_.size();
  slots_[i] = static_cast<std::uint32_t>(rows_.size());
  rows_.push_back(row);
}

}  // namespace quintavo
