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

namespace quintavo {

// Names in the order added, in blocks of a fixed size, so that growing never copies what is
// held. A name is kept as its stem (all but its last four characters, as a record is named
// after its program) and the number of its ending in a table of the endings met: the names of
// one directory search share a few. A name is at most 255 bytes, as a directory entry's is.
class name_blocks {
 public:
  using handle = std::uint32_t;  // ordered as the names were added

  handle add(std::string_view name);
  std::string at(handle h) const;
  std::string_view stem(handle h) const;
  std::size_t count() const noexcept { return count_; }
  // Every name's handle in the order added, in a vector of exactly that size.
  std::vector<handle> handles() const;
  template <typename visit>
  void for_each(visit&& f) const {
    for (std::size_t block = 0; block < blocks_.size(); ++block) {
      for (std::uint32_t offset = 0; offset < ends_[block]; offset += entry_size(block, offset))
        f(static_cast<handle>(block << 16 | offset));
    }
  }

 private:
  static constexpr std::size_t block_size = std::size_t{1} << 16;
  static constexpr unsigned char ending_inline = 255;  // the ending follows the stem, sized
  std::uint32_t entry_size(std::size_t block, std::uint32_t offset) const;
  unsigned char ending_number(std::string_view ending);

  std::vector<std::unique_ptr<char[]>> blocks_;
  std::vector<std::uint32_t> ends_;  // how much of each block is used
  std::vector<std::string> endings_;
  std::size_t count_ = 0;
};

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
  std::vector<handle> by_group_;  // sorted by the group, then by handle
};

}  // namespace quintavo
