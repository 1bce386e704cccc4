// SPDX-License-Identifier: GPL-3.0-or-later
// Names held in order, packed: a run that must hold every name of a directory costs a few
// bytes a name, not a string each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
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

  // A name's stem: all but its last four characters (none of a shorter name).
  static constexpr std::size_t stem_size(std::string_view name) noexcept {
    return name.size() >= 4 ? name.size() - 4 : 0;
  }

  handle add(std::string_view name);
  std::string at(handle h) const;
  std::string_view stem(handle h) const;
  std::size_t count() const noexcept { return count_; }
  std::size_t block_count() const noexcept { return blocks_.size(); }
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

}  // namespace quintavo
