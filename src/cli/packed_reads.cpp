// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/packed_reads.h"

#include <cstring>
#include <functional>
#include <stdexcept>

#include "records/access_record.h"

namespace quintavo {

namespace {

enum flag : std::uint8_t {
  has_level = 1,
  has_comment = 2,
  has_record = 4,
  record_as_named = 8,  // its record's name is the one access_record_name gives, and not stored
};

constexpr std::uint32_t empty_slot = 0xffffffff;

std::size_t hash_of(std::string_view s) { return std::hash<std::string_view>{}(s); }

}  // namespace

std::uint32_t packed_reads::room_for(std::size_t size) {
  if (size > block_size) throw std::length_error("a record's strings longer than a block");
  if (used_ + size > block_size) {
    if (blocks_.size() >= 4096) throw std::length_error("too many records");
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(block_size));
    used_ = 0;
  }
  const auto at = static_cast<std::uint32_t>((blocks_.size() - 1) << 20 | used_);
  used_ += size;
  return at;
}

void packed_reads::add_string(std::uint32_t& at, std::string_view s) {
  char* to = blocks_[at >> 20].get() + (at & (block_size - 1));
  const auto size = static_cast<std::uint32_t>(s.size());
  std::memcpy(to, &size, 4);
  if (!s.empty()) std::memcpy(to + 4, s.data(), s.size());
  at += 4 + size;
}

std::string_view packed_reads::string_at(std::uint32_t& at) const {
  const char* from = blocks_[at >> 20].get() + (at & (block_size - 1));
  std::uint32_t size = 0;
  std::memcpy(&size, from, 4);
  at += 4 + size;
  return {from + 4, size};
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
  const bool as_named = row.record && *row.record == access_record_name(row.program);
  const std::string_view strings[] = {
      row.program, row.comment ? std::string_view(*row.comment) : std::string_view(),
      row.record && !as_named ? std::string_view(*row.record) : std::string_view(),
      row.error_place};
  std::size_t size = 0;
  for (const std::string_view one : strings) size += 4 + one.size();
  entry e;
  e.strings = room_for(size);
  e.read = digest_of(read);
  e.error = row.error;
  e.level = row.level.value_or(0);
  e.findings = row.findings;
  e.kind = static_cast<std::uint8_t>(row.entry);
  e.flags =
      static_cast<std::uint8_t>((row.level ? has_level : 0) | (row.comment ? has_comment : 0) |
                                (row.record ? has_record : 0) | (as_named ? record_as_named : 0));
  std::uint32_t at = e.strings;
  for (const std::string_view one : strings) add_string(at, one);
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
  if ((e->flags & record_as_named) != 0) {
    row.record = access_record_name(row.program);
  } else if ((e->flags & has_record) != 0) {
    row.record = std::string(record);
  }
  row.error = e->error;
  row.entry = static_cast<record_entry>(e->kind);
  row.findings = e->findings;
  return row;
}

const read_digest* packed_reads::digest(std::string_view program) const {
  const entry* e = find(program);
  return e == nullptr ? nullptr : &e->read;
}

}  // namespace quintavo
