// SPDX-License-Identifier: GPL-3.0-or-later
// Record file names in the order met, packed in blocks: a batch of many records keeps the name of
// each it saved at the cost of its bytes, not of a string each, and never copies them as it grows.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quintavo {

class record_names {
 public:
  void push_back(std::string_view name) {
    constexpr std::size_t block = std::size_t{1} << 16;
    if (blocks_.empty() || blocks_.back().size() + name.size() + 1 > blocks_.back().capacity())
      blocks_.emplace_back().reserve(std::max(block, name.size() + 1));
    blocks_.back().append(name);
    blocks_.back().push_back('\0');  // no file name holds one
    last_ = name.size();
    ++count_;
  }
  std::size_t size() const noexcept { return count_; }
  bool empty() const noexcept { return count_ == 0; }
  std::string_view back() const noexcept {
    const std::string& bytes = blocks_.back();
    return std::string_view(bytes).substr(bytes.size() - 1 - last_, last_);
  }
  template <typename visit>
  void for_each(visit&& f) const {
    for (const std::string& bytes : blocks_) {
      for (std::size_t at = 0; at < bytes.size(); at = bytes.find('\0', at) + 1)
        f(std::string_view(bytes.data() + at, bytes.find('\0', at) - at));
    }
  }
  friend bool operator==(const record_names& names, const std::vector<std::string>& list) {
    if (names.size() != list.size()) return false;
    std::size_t i = 0;
    bool same = true;
    names.for_each([&](std::string_view name) { same = same && name == list[i++]; });
    return same;
  }

 private:
  std::vector<std::string> blocks_;  // each whole names, each name ended by a NUL
  std::size_t count_ = 0;
  std::size_t last_ = 0;
};

}  // namespace quintavo
