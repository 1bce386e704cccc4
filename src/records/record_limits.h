// SPDX-License-Identifier: GPL-3.0-or-later
// What a record may hold, as the editor's fields take it and every mode checks it: the level
// range, the comment's length and characters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quintavo {

// The levels the editor's level field accepts.
inline constexpr std::int16_t lowest_level = 0;
inline constexpr std::int16_t highest_level = 10;
constexpr bool level_accepted(std::int16_t level) {
  return level >= lowest_level && level <= highest_level;
}
// The range in words, for messages: "0 to 10".
std::string level_range_words();

// The characters the comment field keeps; a record file can hold more (comment_capacity).
inline constexpr std::size_t comment_limit = 60;

// A comment given in UTF-8, as the CP437 bytes it is saved as; or, in `problem`, what is wrong
// with it ("the comment ..."): a character CP437 lacks or that is a control, more than
// comment_limit.
struct checked_comment {
  std::string cp437;
  std::string problem;
};
checked_comment check_comment(std::string_view utf8);

}  // namespace quintavo
