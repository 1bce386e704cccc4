// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/check_names.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "platform/dos_names.h"

namespace quintavo {

namespace {

// FNV-1a over the stem in upper case: the names of a group share it.
std::uint32_t hash_of(std::string_view stem) {
  std::uint32_t hash = 2166136261u;
  for (const char c : stem) hash = (hash ^ static_cast<unsigned char>(ascii_upper(c))) * 16777619u;
  return hash;
}

}  // namespace

void record_groups::index() {
  std::vector<std::pair<std::uint32_t, handle>> keyed;
  keyed.reserve(names_.count());
  names_.for_each([&](handle h) { keyed.emplace_back(hash_of(names_.stem(h)), h); });
  std::sort(keyed.begin(), keyed.end(), [this](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    const int order = ascii_case_order(names_.stem(a.second), names_.stem(b.second));
    return order != 0 ? order < 0 : a.second < b.second;
  });
  by_group_.resize(keyed.size());
  hashes_.resize(keyed.size());
  for (std::size_t i = 0; i < keyed.size(); ++i) {
    hashes_[i] = keyed[i].first;
    by_group_[i] = keyed[i].second;
  }
}

std::span<const record_groups::handle> record_groups::group_of_stem(std::string_view stem) const {
  if (hashes_.empty()) return {};
  const std::uint32_t hash = hash_of(stem);
  // From where an even spread of hashes would put it, in steps that double until they pass it,
  // then a binary search between the last two.
  const std::size_t guess = static_cast<std::size_t>((std::uint64_t{hash} * hashes_.size()) >> 32);
  std::size_t low = guess;
  std::size_t high = guess;
  if (hashes_[guess] < hash) {
    for (std::size_t step = 1; high < hashes_.size() && hashes_[high] < hash; step *= 2) {
      low = high;
      high = std::min(hashes_.size(), high + step);
    }
  } else {
    for (std::size_t step = 1; low > 0 && hashes_[low - 1] >= hash; step *= 2) {
      high = low;
      low = low > step ? low - step : 0;
    }
  }
  std::size_t at = static_cast<std::size_t>(
      std::lower_bound(hashes_.begin() + static_cast<std::ptrdiff_t>(low),
                       hashes_.begin() + static_cast<std::ptrdiff_t>(high), hash) -
      hashes_.begin());
  for (; at < hashes_.size() && hashes_[at] == hash; ++at) {
    if (!equal_ignoring_case(names_.stem(by_group_[at]), stem)) continue;
    std::size_t end = at + 1;
    while (end < hashes_.size() && hashes_[end] == hash &&
           equal_ignoring_case(names_.stem(by_group_[end]), stem))
      ++end;
    return {by_group_.data() + at, end - at};
  }
  return {};
}

std::span<const record_groups::handle> record_groups::group_of(std::string_view name) const {
  return group_of_stem(name.substr(0, name_blocks::stem_size(name)));
}

std::span<const record_groups::handle> record_groups::group_of(handle h) const {
  return group_of_stem(names_.stem(h));
}

}  // namespace quintavo
