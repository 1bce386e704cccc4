// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/check_names.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "platform/dos_names.h"

namespace quintavo {

void record_groups::index() {
  by_group_ = names_.handles();
  std::sort(by_group_.begin(), by_group_.end(), [this](handle a, handle b) {
    const int order = ascii_case_order(names_.stem(a), names_.stem(b));
    return order != 0 ? order < 0 : a < b;
  });
}

std::span<const record_groups::handle> record_groups::group_of_stem(std::string_view stem) const {
  const auto first = std::lower_bound(
      by_group_.begin(), by_group_.end(), stem,
      [this](handle a, std::string_view s) { return ascii_case_order(names_.stem(a), s) < 0; });
  const auto last = std::upper_bound(
      first, by_group_.end(), stem,
      [this](std::string_view s, handle a) { return ascii_case_order(s, names_.stem(a)) < 0; });
  return {first, last};
}

std::span<const record_groups::handle> record_groups::group_of(std::string_view name) const {
  return group_of_stem(name.substr(0, name_blocks::stem_size(name)));
}

std::span<const record_groups::handle> record_groups::group_of(handle h) const {
  return group_of_stem(names_.stem(h));
}

}  // namespace quintavo
