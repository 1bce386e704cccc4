// SPDX-License-Identifier: GPL-3.0-or-later
// The names --check holds for the whole directory, packed: what a check over every program and
// every record file must know at once costs a few bytes a name, not a string and a node each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "records/name_blocks.h"

namespace quintavo {

// Names grouped by the record name they stand for, compared ignoring case: a program file's
// without its last four characters (as its record is named), a record file's without ".QTV".
// Within a group, the order in which they were added.
class record_groups {
 public:
  // The part the name is in (two bits), then its handle in that part.
  using handle = std::uint32_t;

  // Names held already, taken whole as the next part: no copy of them is made. At most four
  // parts, add()'s included.
  void adopt(name_blocks&& part);
  void add(std::string_view name);
  // Once every name is added: builds the index the lookups below use.
  void index();

  std::size_t size() const noexcept;
  std::string at(handle h) const { return part_of(h).at(inner(h)); }
  // Calls f(handle) for every name, in the order added.
  template <typename visit>
  void for_each(visit&& f) const {
    for (std::size_t p = 0; p < parts_.size(); ++p) {
      parts_[p].for_each(
          [&](name_blocks::handle h) { f(static_cast<handle>(p << part_shift | h)); });
    }
  }
  // The group of `name` (of either kind): its names in the order added; empty when none.
  std::span<const handle> group_of(std::string_view name) const;
  std::span<const handle> group_of(handle h) const;
  // A group as a number below size(), one for each group that group_of gives.
  std::size_t group_index(std::span<const handle> group) const {
    return static_cast<std::size_t>(group.data() - by_group_.data());
  }

 private:
  static constexpr unsigned part_shift = 30;
  static constexpr handle inner_mask = (handle{1} << part_shift) - 1;
  const name_blocks& part_of(handle h) const { return parts_[h >> part_shift]; }
  static name_blocks::handle inner(handle h) { return h & inner_mask; }
  std::string_view stem(handle h) const { return part_of(h).stem(inner(h)); }
  std::span<const handle> group_of_stem(std::string_view wanted) const;

  std::vector<name_blocks> parts_;
  // Sorted by the hash of the group (of its stem in upper case), then by the group, then by
  // handle: a lookup starts where its hash would stand among evenly spread ones, so it reads a
  // line or two of hashes_ rather than a name at every step of a binary search.
  std::vector<handle> by_group_;
  std::vector<std::uint32_t> hashes_;  // of by_group_'s names, in its order
};

}  // namespace quintavo
