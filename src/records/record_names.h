// SPDX-License-Identifier: GPL-3.0-or-later
// Record file names in the order met, packed in one buffer: a batch of many records keeps the
// name of each it saved at the cost of its bytes, not of a string each.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quintavo {

class record_names {
 public:
  void push_back(std::string_view name) {
    bytes_.append(name);
    bytes_.push_back('\0');  // no file name holds one
    last_ = name.size();
    ++count_;
  }
  std::size_t size() const noexcept { return count_; }
  bool empty() const noexcept { return count_ == 0; }
  std::string_view back() const noexcept {
    return std::string_view(bytes_).substr(bytes_.size() - 1 - last_, last_);
  }
  template <typename visit>
  void for_each(visit&& f) const {
    for (std::size_t at = 0; at < bytes_.size(); at = bytes_.find('\0', at) + 1)
      f(std::string_view(bytes_.data() + at, bytes_.find('\0', at) - at));
  }
  friend bool operator==(const record_names& names, const std::vector<std::string>& list) {
    if (names.size() != list.size()) return false;
    std::size_t i = 0;
    bool same = true;
    names.for_each([&](std::string_view name) { same = same && name == list[i++]; });
    return same;
  }

 private:
  std::string bytes_;
  std::size_t count_ = 0;
  std::size_t last_ = 0;
};

}  // namespace quintavo
