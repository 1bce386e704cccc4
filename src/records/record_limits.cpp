// SPDX-License-Identifier: GPL-3.0-or-later
#include "records/record_limits.h"

#include "text/glyphs.h"

namespace quintavo {

// Words the level range and checks a typed comment, filling either the converted bytes or the
// problem.
std::string level_range_words() {
  return std::to_string(lowest_level) + " to " + std::to_string(highest_level);
}

checked_comment check_comment(std::string_view utf8) {
  typed_text typed = utf8_as_typed_cp437(utf8);
  if (!typed.problem.empty()) return {"", "the comment " + typed.problem};
  // Counts characters, not UTF-8 bytes: 60 two-byte letters still fit, 61 are refused.
  if (typed.characters > comment_limit) {
    return {"", "the comment has " + std::to_string(typed.characters) + " characters; at most " +
                    std::to_string(comment_limit) + " fit"};
  }
  return {std::move(typed.cp437), ""};
}

}  // namespace quintavo
