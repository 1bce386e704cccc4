// SPDX-License-Identifier: GPL-3.0-or-later
#include "records/name_blocks.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace quintavo {

// An entry: the stem's size, the ending's number, the stem; for an ending the table has no room
// for, its size and its bytes after the stem.
name_blocks::handle name_blocks::add(std::string_view name) {
  if (name.size() > 255) throw std::length_error("a name longer than a directory entry's");
  const std::string_view stem = name.substr(0, stem_size(name));
  const std::string_view ending = name.substr(stem.size());
  const unsigned char number = ending_number(ending);
  const std::size_t size = 2 + stem.size() + (number == ending_inline ? 1 + ending.size() : 0);
  // An entry never straddles two blocks. Each takes at least two bytes, so an offset is at most
  // 65534 and fits the handle's lower half.
  if (blocks_.empty() || ends_.back() + size > block_size) {
    if (blocks_.size() >= (std::size_t{1} << 16)) throw std::length_error("too many names");
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(block_size));
    ends_.push_back(0);
  }
  const std::uint32_t offset = ends_.back();
  char* at = blocks_.back().get() + offset;
  at[0] = static_cast<char>(stem.size());
  at[1] = static_cast<char>(number);
  std::memcpy(at + 2, stem.data(), stem.size());
  if (number == ending_inline) {
    at[2 + stem.size()] = static_cast<char>(ending.size());
    std::memcpy(at + 3 + stem.size(), ending.data(), ending.size());
  }
  ends_.back() += static_cast<std::uint32_t>(size);
  ++count_;
  // "MENU.EXE" with its ending in the table takes 6 bytes; after it in the third block, the next
  // name gets 2 << 16 | 6, which is 131078.
  return static_cast<handle>((blocks_.size() - 1) << 16 | offset);
}

unsigned char name_blocks::ending_number(std::string_view ending) {
  const auto found = std::find(endings_.begin(), endings_.end(), ending);
  if (found != endings_.end()) return static_cast<unsigned char>(found - endings_.begin());
  // The table stops at 255 endings, numbered 0 to 254, because 255 marks an ending kept in the
  // entry.
  if (endings_.size() == ending_inline) return ending_inline;
  endings_.emplace_back(ending);
  return static_cast<unsigned char>(endings_.size() - 1);
}

std::string_view name_blocks::stem(handle h) const {
  const char* at = blocks_[h >> 16].get() + (h & 0xffff);
  // Read as unsigned, since a stem of 200 bytes would come out negative where char is signed.
  return {at + 2, static_cast<unsigned char>(at[0])};
}

std::string name_blocks::at(handle h) const {
  const char* at = blocks_[h >> 16].get() + (h & 0xffff);
  const auto number = static_cast<unsigned char>(at[1]);
  std::string name(stem(h));
  if (number != ending_inline) return name.append(endings_[number]);
  const char* ending = at + 2 + name.size();
  return name.append(ending + 1, static_cast<unsigned char>(ending[0]));
}

std::uint32_t name_blocks::entry_size(std::size_t block, std::uint32_t offset) const {
  const char* at = blocks_[block].get() + offset;
  const std::uint32_t stem = 2 + static_cast<unsigned char>(at[0]);
  if (static_cast<unsigned char>(at[1]) != ending_inline) return stem;
  // The sum so far counts the two leading bytes, so it is also the offset of the ending's size
  // byte.
  return stem + 1 + static_cast<unsigned char>(at[stem]);
}

}  // namespace quintavo
