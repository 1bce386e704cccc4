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
  using handle = name_blocks::handle;

  void add(std::string_view name) { names_.add(name); }
  // Once every name is added: builds the index the lookups below use.
  void index();

  std::size_t size() const noexcept { return names_.count(); }
  std::string at(handle h) const { return names_.at(h); }
  // Calls f(handle) for every name, in the order added.
  template <typename visit>
  void for_each(visit&& f) const {
    names_.for_each(f);
  }
  // The group of `name` (of either kind): its names in the order added; empty when none.
  std::span<const handle> group_of(std::string_view name) const;
  std::span<const handle> group_of(handle h) const;
  // A group as a number below size(), one for each group that group_of gives.
  std::size_t group_index(std::span<const handle> group) const {
    return static_cast<std::size_t>(group.data() - by_group_.data());
  }

 private:
  std::span<const handle> group_of_stem(std::string_view stem) const;

  name_blocks names_;
  // Sorted by the hash of the group (of its stem in upper case), then by the group, then by
  // handle: a lookup starts where its hash would stand among evenly spread ones, so it reads a
  // line or two of hashes_ rather than a name at every step of a binary search.
  std::vector<handle> by_group_;
  std::vector<std::uint32_t> hashes_;  // of by_group_'s names, in its order
};

}  // namespace quintavo
