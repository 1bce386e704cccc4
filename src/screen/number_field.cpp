// SPDX-License-Identifier: GPL-3.0-or-later
#include <optional>
#include <string>
#include <vector>

#include "screen/entry_field.h"

namespace quintavo {

namespace {

// Digits only, or a "+" and digits; the empty text is 0. Anything else, or a value beyond
// 32 bits, is no number.
std::optional<std::int32_t> number_value(std::string_view text) {
  // A plus sign is dropped only when digits follow it: "+12" gives 12, while "+" alone is no
  // number, unlike the empty text, which falls through the loop as 0.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
  }
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    // Tested after every digit, so value is at most INT32_MAX before the next multiplication and
    // the 64-bit sum cannot overflow, however long the text. 2147483647 passes; 2147483648 stops
    // at its last digit.
    if (value > INT32_MAX) return std::nullopt;
  }
  return static_cast<std::int32_t>(value);
}

// Digits; a sign only in first place, only one, and only where the range has room for it.
bool accepts_number_character(const field_edit& e, std::int32_t minimum, std::int32_t maximum,
                              std::uint8_t c) {
  if (c >= '0' && c <= '9') return true;
  // The cursor counts from 1. A sign anywhere in the text blocks a second one, even with the
  // cursor back in first place.
  const bool sign_allowed = e.cursor == 1 && e.text.find_first_of("+-") == std::string::npos;
  if (c == '-') return sign_allowed && (minimum == maximum || minimum < 0);
  if (c == '+') return sign_allowed && (minimum == maximum || maximum > 0);
  return false;
}

}  // namespace

field_limits number_limits(std::uint8_t width, std::int32_t minimum, std::int32_t maximum,
                           std::uint8_t options) {
  return {.width = width,
          .maximum_length = width,
          .scrolling = false,
          .replace_on_first_key = (options & field_option::replace_on_first_key) != 0,
          .accepts = [minimum, maximum](const field_edit& e, std::uint8_t c) {
            // The bounds are captured by value, so limits already handed out keep the old range
            // after set_range.
            return accepts_number_character(e, minimum, maximum, c);
          }};
}

field_verdict check_number_range(std::string_view text, std::int32_t minimum, std::int32_t maximum,
                                 std::uint8_t options) {
  // Without this option an empty text counts as 0: it passes for 0 - 10 and is refused for 1 - 10.
  if ((options & field_option::empty_passes) != 0 && text.empty()) return {};
  // Equal bounds mean no range at all, not a single permitted value; the text is not even parsed.
  if (minimum == maximum) return {};
  const auto value = number_value(text);
  if (value && *value >= minimum && *value <= maximum) return {};
  return {false,
          " Invalid Input! ",
          {" The number you entered is out of range. ", " Enter a number in the following range: ",
           "", std::to_string(minimum) + " - " + std::to_string(maximum)}};
}

number_field create_number_field(kit& k, int column, int row, std::uint8_t width) {
  return number_field(k, column, row, width);
}

number_field::number_field(kit& k, int column, int row, std::uint8_t width)
    : entry_field(k, column, row, width) {}

void number_field::set_range(std::int32_t minimum, std::int32_t maximum) {
  minimum_ = minimum;
  maximum_ = maximum;
}

void number_field::set_value(std::int32_t value) { edit_.set_text(std::to_string(value)); }

// Text that number_value refuses reads as 0, the same as an empty field, so the result alone
// cannot tell them apart.
std::int32_t number_field::get_value() const { return number_value(edit_.text).value_or(0); }

field_limits number_field::limits() const {
  return number_limits(width_, minimum_, maximum_, options_);
}

field_verdict number_field::check() const {
  return check_number_range(edit_.text, minimum_, maximum_, options_);
}

}  // namespace quintavo
