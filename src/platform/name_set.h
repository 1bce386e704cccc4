// SPDX-License-Identifier: GPL-3.0-or-later
// The record names of one directory's case group, as the case index holds them: one block of
// memory, looked up by hash and, where the order is needed, sorted ASCII ignoring case.
#pragma once

#include <dirent.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos_names.h"

namespace quintavo::case_index_detail {

// ASCII ignoring case, then by bytes: the spellings of one name sit together, smallest first.
inline bool spelled_before(std::string_view a, std::string_view b) {
  const int order = ascii_case_order(a, b);
  return order != 0 ? order < 0 : a < b;
}

// The names of one group, in one block of memory: a directory of many records costs a few
// bytes a name. An erased name's bytes are reclaimed once the dead bytes pass the live ones, so
// that names made and removed for hours cost no more than the names there are.
class name_set {
 public:
  void clear() {
    release(text_);
    release(order_);
    release(groups_);
    dead_ = 0;
    sorted_ = true;
  }
  // During a scan: added in any order, then indexed once (complete). `type` is the entry's
  // d_type. False, and the name not added, when the block would pass what an offset can hold.
  bool append(std::string_view name, unsigned char type) {
    if (!make_room(name)) return false;
    order_.push_back(static_cast<std::uint32_t>(text_.size()));
    put(name, type);
    sorted_ = false;
    return true;
  }
  // The scan's names are all in. They are sorted only once a lookup needs the order: a walk
  // whose names each have one spelling never does.
  void complete() { index_groups(); }
  // An entry made or renamed there since: its type is not known. False as append says.
  bool insert(std::string_view name) {
    sort();
    if (const auto found = find(name); found != order_.end()) {
      text_[*found] = static_cast<char>(DT_UNKNOWN);
      return true;
    }
    if (!make_room(name)) return false;
    const auto place = std::lower_bound(
        order_.begin(), order_.end(), name,
        [this](std::uint32_t a, std::string_view n) { return spelled_before(at(a), n); });
    const auto offset = static_cast<std::uint32_t>(text_.size());
    put(name, DT_UNKNOWN);
    order_.insert(place, offset);
    release(groups_);  // its slot would not know it: searched in order until the next scan
    return true;
  }
  void erase(std::string_view name) {
    sort();
    const auto found = find(name);
    if (found == order_.end()) return;
    dead_ += entry_size(*found);
    order_.erase(found);
    release(groups_);
    const std::size_t live = text_.size() - dead_;
    if (dead_ > live || text_.capacity() > 2 * live + 4096) compact();
    if (order_.capacity() > 2 * order_.size() + 1024) order_.shrink_to_fit();
  }

  // The bytes the set has allocated, and those its names take (their entries and offsets).
  std::size_t allocated_bytes() const noexcept {
    return text_.capacity() + order_.capacity() * sizeof(std::uint32_t) +
           groups_.capacity() * sizeof(group_slot);
  }
  std::size_t live_bytes() const noexcept {
    return text_.size() - dead_ + order_.size() * sizeof(std::uint32_t);
  }
  std::size_t size() const noexcept { return order_.size(); }
  // What one search finds of `name`: its own spelling (with the d_type the scan found, DT_UNKNOWN
  // when it was not told) or else the smallest other one.
  struct match {
    enum class kind { none, exact, variant } found = kind::none;
    std::string_view name;
    unsigned char type = DT_UNKNOWN;
    bool several = false;  // the name has more than one spelling here
  };
  match look_up(std::string_view name) {
    if (!groups_.empty()) {
      const std::uint32_t* first = group_of(name);
      if (first == nullptr) return {};
      if ((*first & sole_spelling) != 0) {
        const std::uint32_t offset = (*first & ~sole_spelling) - 1;
        return {at(offset) == name ? match::kind::exact : match::kind::variant, at(offset),
                type_at(offset)};
      }
    }
    sort();
    match m;
    std::size_t spellings = 0;
    for (auto it = first_of(name); it != order_.end() && ascii_case_order(at(*it), name) == 0;
         ++it) {
      ++spellings;
      if (at(*it) == name)
        m = {match::kind::exact, at(*it), type_at(*it)};
      else if (m.found == match::kind::none)
        m = {match::kind::variant, at(*it), type_at(*it)};
    }
    m.several = spellings > 1;
    return m;
  }

  // Every name in the order it came: the scan's, then those inserted since.
  template <class visit>
  void for_each_in_order(visit&& f) const {
    if (dead_ == 0) {
      for (std::size_t offset = 0; offset < text_.size(); offset += entry_size(offset))
        f(at(static_cast<std::uint32_t>(offset)));
      return;
    }
    std::vector<std::uint32_t> offsets(order_);
    std::sort(offsets.begin(), offsets.end());
    for (const std::uint32_t offset : offsets) f(at(offset));
  }

  // Starts loading the slot a look_up(name) reads first, for a caller with work to do before it.
  void prefetch(std::string_view name) const noexcept {
    if (!groups_.empty())
      __builtin_prefetch(&groups_[hash_ignoring_case(name) & (groups_.size() - 1)]);
  }

  // The smallest spelling of `name` ignoring case that is not `unless`; nullopt when none.
  std::optional<std::string> smallest(std::string_view name, std::string_view unless) {
    sort();
    for (auto it = first_of(name); it != order_.end() && ascii_case_order(at(*it), name) == 0;
         ++it) {
      if (at(*it) != unless) return std::string(at(*it));
    }
    return std::nullopt;
  }

 private:
  // Empty, and its memory given back (clear() keeps it).
  template <class vector>
  static void release(vector& v) {
    vector().swap(v);
  }
  // Each name as its type, its length in two bytes, its bytes and a NUL.
  static std::size_t stored_length(std::string_view name) {
    return std::min<std::size_t>(name.size(), 0xFFFF);
  }
  void put(std::string_view name, unsigned char type) {
    const auto length = static_cast<std::uint16_t>(stored_length(name));
    text_.push_back(static_cast<char>(type));
    text_.push_back(static_cast<char>(length & 0xFF));
    text_.push_back(static_cast<char>(length >> 8));
    text_.insert(text_.end(), name.data(), name.data() + length);
    text_.push_back('\0');
  }
  std::size_t entry_size(std::uint32_t offset) const { return at(offset).size() + 4; }

  // A full block is compacted where erased names left a quarter of it or more, else grown by
  // half (not twice over): it stays within twice its live names. No offset passes offset_limit;
  // false when the live names alone would.
  bool make_room(std::string_view name) {
    const std::size_t needed = stored_length(name) + 4;
    if (text_.size() + needed <= text_.capacity()) return true;
    if (dead_ > 0 && (dead_ >= (text_.size() - dead_) / 4 || text_.size() + needed > offset_limit))
      compact(needed);
    if (text_.size() + needed > offset_limit) return false;
    if (text_.size() + needed > text_.capacity()) {
      const std::size_t grown = text_.size() + text_.size() / 2 + needed + 4096;
      text_.reserve(std::min<std::size_t>(grown, offset_limit));
    }
    return true;
  }

  // The live names moved together into a block of their own size, in the order they came (not
  // order_'s, which is sorted): for_each_in_order reads that order from the block.
  void compact(std::size_t to_come = 0) {
    std::vector<char> kept;
    const std::size_t live = text_.size() - dead_;
    kept.reserve(std::min<std::size_t>(live + live / 4 + to_come + 4096, offset_limit));
    std::vector<std::uint32_t> by_place(order_.size());
    for (std::size_t i = 0; i < by_place.size(); ++i) by_place[i] = static_cast<std::uint32_t>(i);
    std::sort(by_place.begin(), by_place.end(),
              [this](std::uint32_t a, std::uint32_t b) { return order_[a] < order_[b]; });
    for (const std::uint32_t i : by_place) {
      std::uint32_t& offset = order_[i];
      const std::size_t size = entry_size(offset);
      const auto moved = static_cast<std::uint32_t>(kept.size());
      const auto from = text_.begin() + static_cast<std::ptrdiff_t>(offset);
      kept.insert(kept.end(), from, from + static_cast<std::ptrdiff_t>(size));
      offset = moved;
    }
    text_.swap(kept);
    dead_ = 0;
  }
  std::string_view at(std::uint32_t offset) const {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text_.data() + offset);
    return {text_.data() + offset + 3, static_cast<std::size_t>(bytes[1] | bytes[2] << 8)};
  }
  unsigned char type_at(std::uint32_t offset) const {
    return static_cast<unsigned char>(text_[offset]);
  }
  void sort() {
    if (sorted_) return;
    std::sort(order_.begin(), order_.end(),
              [this](std::uint32_t a, std::uint32_t b) { return spelled_before(at(a), at(b)); });
    sorted_ = true;
  }
  // Once sorted:
  std::vector<std::uint32_t>::const_iterator first_of(std::string_view name) const {
    return std::lower_bound(
        order_.begin(), order_.end(), name,
        [this](std::uint32_t a, std::string_view n) { return ascii_case_order(at(a), n) < 0; });
  }
  std::vector<std::uint32_t>::const_iterator find(std::string_view name) const {
    for (auto it = first_of(name); it != order_.end() && ascii_case_order(at(*it), name) == 0;
         ++it) {
      if (at(*it) == name) return it;
    }
    return order_.end();
  }

  // One slot of groups_ for each name ignoring case: its hash_ignoring_case, and 1 + the offset of
  // its first spelling, with sole_spelling set when it has no other; `first` 0 for an empty slot.
  struct group_slot {
    std::uint32_t hash = 0;
    std::uint32_t first = 0;
  };
  static constexpr std::uint32_t sole_spelling = 0x8000'0000u;

  // The slot's `first` for `name` ignoring case; nullptr when the index has no spelling of it.
  const std::uint32_t* group_of(std::string_view name) const {
    const std::uint32_t hash = hash_ignoring_case(name);
    const std::size_t mask = groups_.size() - 1;
    for (std::size_t b = hash & mask; groups_[b].first != 0; b = (b + 1) & mask) {
      if (groups_[b].hash == hash &&
          equal_ignoring_case(at((groups_[b].first & ~sole_spelling) - 1), name))
        return &groups_[b].first;
    }
    return nullptr;
  }

  // A walk looks up every program's record, mostly names of one spelling: by hash, in a slot
  // that holds what the answer needs, not by a search of the sorted names, whose every probe
  // reads memory the system calls between two lookups have pushed out of the cache.
  void index_groups() {
    groups_.clear();
    if (order_.empty()) return;
    // At least a third of the slots empty, so that probes stay short; at most three slots a name
    // (not four), so that a large directory's slots cost at most 24 bytes a name.
    std::size_t size = 16;
    while (size < order_.size() + order_.size() / 2) size *= 2;
    groups_.assign(size, {});
    for (const std::uint32_t offset : order_) {
      const std::string_view name = at(offset);
      const std::uint32_t hash = hash_ignoring_case(name);
      std::size_t b = hash & (size - 1);
      for (; groups_[b].first != 0; b = (b + 1) & (size - 1)) {
        const std::uint32_t first = (groups_[b].first & ~sole_spelling) - 1;
        if (groups_[b].hash == hash && equal_ignoring_case(at(first), name)) break;
      }
      group_slot& slot = groups_[b];
      if (slot.first == 0) {
        slot = {hash, (offset + 1) | sole_spelling};
      } else if (spelled_before(name, at((slot.first & ~sole_spelling) - 1))) {
        slot.first = offset + 1;  // the smallest spelling first; no longer the sole one
      } else {
        slot.first &= ~sole_spelling;
      }
    }
  }

  // Offsets are 32 bits, and a group slot keeps its top bit for sole_spelling.
  static constexpr std::size_t offset_limit = 0x7FFF'FFF0u;

  std::vector<char> text_;            // every name, as put() lays it out, erased ones too
  std::size_t dead_ = 0;              // bytes of text_ that erased names left
  std::vector<std::uint32_t> order_;  // sorted when sorted_
  bool sorted_ = true;
  // Open addressing by hash_ignoring_case; empty (the sorted names searched instead) from a change
  // to the next scan.
  std::vector<group_slot> groups_;
};

}  // namespace quintavo::case_index_detail
