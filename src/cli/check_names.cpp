// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/check_names.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "platform/dos_names.h"

namespace quintavo {

// A part's handles leave their top two bits free up to this many blocks: a gigabyte of names.
constexpr std::size_t part_block_limit = std::size_t{1} << 14;

// Takes over a whole part without copying its names. Four parts are as many as a handle's two free
// bits can tell apart, and both limits are tested before the move, so a refused part is left as it
// was. Names adopted or added after index() are not found until it runs again.
void record_groups::adopt(name_blocks&& part) {
  if (parts_.size() >= 4 || part.block_count() > part_block_limit)
    throw std::length_error("too many names");
  parts_.push_back(std::move(part));
}

// Goes on filling the last part, an adopted one included, and opens a new one only when that is at
// its block limit.
void record_groups::add(std::string_view name) {
  if (parts_.empty() || parts_.back().block_count() >= part_block_limit) {
    if (parts_.size() >= 4) throw std::length_error("too many names");
    parts_.emplace_back();
  }
  parts_.back().add(name);
}

std::size_t record_groups::size() const noexcept {
  std::size_t count = 0;
  for (const name_blocks& part : parts_) count += part.count();
  return count;
}

// Sorts the handles by stem hash, then stem, then handle, so that names with one stem stand side
// by side and a group can be returned as a span. The span points into by_group_, so running this
// again invalidates it.
void record_groups::index() {
  by_group_.clear();
  by_group_.reserve(size());
  for_each([&](handle h) { by_group_.push_back(h); });
  hashes_.resize(by_group_.size());
  for (std::size_t i = 0; i < by_group_.size(); ++i)
    hashes_[i] = hash_ignoring_case(stem(by_group_[i]));
  // A heap sort of the two side by side, in place: no third copy of them while they are sorted.
  const auto before = [this](std::size_t a, std::size_t b) {
    if (hashes_[a] != hashes_[b]) return hashes_[a] < hashes_[b];
    // Different stems can share a hash; ordering them by stem keeps their groups from
    // interleaving. The handle settles equal stems, since a heap sort is not stable, and
    // check_orphans needs a group's first name in front.
    const int order = ascii_case_order(stem(by_group_[a]), stem(by_group_[b]));
    return order != 0 ? order < 0 : by_group_[a] < by_group_[b];
  };
  const auto swap = [this](std::size_t a, std::size_t b) {
    std::swap(hashes_[a], hashes_[b]);
    std::swap(by_group_[a], by_group_[b]);
  };
  const auto sift_down = [&](std::size_t at, std::size_t end) {
    while (2 * at + 1 < end) {
      std::size_t child = 2 * at + 1;
      if (child + 1 < end && before(child, child + 1)) ++child;
      if (!before(at, child)) return;
      swap(at, child);
      at = child;
    }
  };
  const std::size_t n = by_group_.size();
  // Entries from n / 2 on have no children, so building the heap starts just below: with 5 names,
  // at index 1, then 0.
  for (std::size_t at = n / 2; at-- > 0;) sift_down(at, n);
  // Each round moves the largest entry behind the shrinking heap, leaving ascending order.
  for (std::size_t end = n; end > 1; --end) {
    swap(0, end - 1);
    sift_down(0, end - 1);
  }
}

std::span<const record_groups::handle> record_groups::group_of_stem(std::string_view wanted) const {
  // An empty index has no entry at the guess to read.
  if (hashes_.empty()) return {};
  const std::uint32_t hash = hash_ignoring_case(wanted);
  // From where an even spread of hashes would put it, in steps that double until they pass it,
  // then a binary search between the last two.
  const auto guess = static_cast<std::size_t>((std::uint64_t{hash} * hashes_.size()) >> 32);
  std::size_t low = guess;
  std::size_t high = guess;
  // Going up, low stays on a hash that is too small. From a guess of 500, high goes to 501, 503,
  // 507, capped at the size.
  if (hashes_[guess] < hash) {
    for (std::size_t step = 1; high < hashes_.size() && hashes_[high] < hash; step *= 2) {
      low = high;
      high = std::min(hashes_.size(), high + step);
    }
  } else {
    // Going down passes equal hashes too, so the search lands on the first of a run.
    for (std::size_t step = 1; low > 0 && hashes_[low - 1] >= hash; step *= 2) {
      high = low;
      low = low > step ? low - step : 0;
    }
  }
  std::size_t at = static_cast<std::size_t>(
      std::lower_bound(hashes_.begin() + static_cast<std::ptrdiff_t>(low),
                       hashes_.begin() + static_cast<std::ptrdiff_t>(high), hash) -
      hashes_.begin());
  // Steps over other stems with the same hash; the sort makes the first match the start of its
  // group.
  for (; at < hashes_.size() && hashes_[at] == hash; ++at) {
    if (!equal_ignoring_case(stem(by_group_[at]), wanted)) continue;
    std::size_t end = at + 1;
    while (end < hashes_.size() && hashes_[end] == hash &&
           equal_ignoring_case(stem(by_group_[end]), wanted))
      ++end;
    return {by_group_.data() + at, end - at};
  }
  return {};
}

// Only the stem is looked up, which is how read_record_files gets from a record file's name to the
// programs it serves.
std::span<const record_groups::handle> record_groups::group_of(std::string_view name) const {
  return group_of_stem(name.substr(0, name_blocks::stem_size(name)));
}

std::span<const record_groups::handle> record_groups::group_of(handle h) const {
  return group_of_stem(stem(h));
}

}  // namespace quintavo
