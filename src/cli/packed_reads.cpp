// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/packed_reads.h"

#include <cstring>
#include <functional>
#include <stdexcept>

namespace quintavo {

namespace {

enum flag : std::uint8_t {
  has_level = 1,
  has_comment = 2,
  has_record = 4,
  read_exists = 8,
};

constexpr std::uint32_t empty_slot = 0xffffffff;

std::size_t hash_of(std::string_view s) { return std::hash<std::string_view>{}(s); }

}  // namespace

void packed_reads::add_string(std::string_view s) {
  if (strings_.size() + 4 + s.size() > 0xffffffffU) throw std::length_error("too many records");
  const auto size = static_cast<std::uint32_t>(s.size());
  strings_.append(reinterpret_cast<const char*>(&size), 4);
  strings_.append(s);
}

std::string_view packed_reads::string_at(std::uint32_t& at) const {
  std::uint32_t size = 0;
  std::memcpy(&size, strings_.data() + at, 4);
  const std::string_view s(strings_.data() + at + 4, size);
  at += 4 + size;
  return s;
}

void packed_reads::grow() {
  slots_.assign(slots_.empty() ? 1024 : slots_.size() * 2, empty_slot);
  const std::size_t mask = slots_.size() - 1;
  for (std::uint32_t e = 0; e < entries_.size(); ++e) {
    std::uint32_t at = entries_[e].strings;
    std::size_t i = hash_of(string_at(at)) & mask;
    while (slots_[i] != empty_slot) i = (i + 1) & mask;
    slots_[i] = e;
  }
}

const packed_reads::entry* packed_reads::find(std::string_view program) const {
  if (slots_.empty()) return nullptr;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash_of(program) & mask; slots_[i] != empty_slot; i = (i + 1) & mask) {
    std::uint32_t at = entries_[slots_[i]].strings;
    if (string_at(at) == program) return &entries_[slots_[i]];
  }
  return nullptr;
}

void packed_reads::add(const record_row& row, const record_fingerprint& read) {
  if (find(row.program) != nullptr) return;
  entry e;
  e.strings = static_cast<std::uint32_t>(strings_.size());
  e.identity = read.identity;
  e.error = row.error;
  e.read_error = read.error;
  e.level = row.level.value_or(0);
  e.findings = row.findings;
  e.kind = row.entry;
  e.flags =
      static_cast<std::uint8_t>((row.level ? has_level : 0) | (row.comment ? has_comment : 0) |
                                (row.record ? has_record : 0) | (read.exists ? read_exists : 0));
  add_string(row.program);
  add_string(row.comment.value_or(""));
  add_string(row.record.value_or(""));
  add_string(row.error_place);
  add_string(read.file_name);
  add_string(read.bytes);
  if ((entries_.size() + 1) * 4 > slots_.size() * 3) {
    entries_.push_back(e);
    grow();
    return;
  }
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = hash_of(row.program) & mask;
  while (slots_[i] != empty_slot) i = (i + 1) & mask;
  slots_[i] = static_cast<std::uint32_t>(entries_.size());
  entries_.push_back(e);
}

std::optional<record_row> packed_reads::row(std::string_view program) const {
  const entry* e = find(program);
  if (e == nullptr) return std::nullopt;
  std::uint32_t at = e->strings;
  record_row row;
  row.program = std::string(string_at(at));
  const std::string_view comment = string_at(at);
  const std::string_view record = string_at(at);
  row.error_place = std::string(string_at(at));
  if ((e->flags & has_level) != 0) row.level = e->level;
  if ((e->flags & has_comment) != 0) row.comment = std::string(comment);
  if ((e->flags & has_record) != 0) row.record = std::string(record);
  row.error = e->error;
  row.entry = e->kind;
  row.findings = e->findings;
  return row;
}

std::optional<record_fingerprint> packed_reads::fingerprint(std::string_view program) const {
  const entry* e = find(program);
  if (e == nullptr) return std::nullopt;
  std::uint32_t at = e->strings;
  for (int skipped = 0; skipped < 4; ++skipped) (void)string_at(at);
  record_fingerprint read;
  read.exists = (e->flags & read_exists) != 0;
  read.file_name = std::string(string_at(at));
  read.bytes = std::string(string_at(at));
  read.identity = e->identity;
  read.error = e->read_error;
  return read;
}

}  // namespace quintavo
