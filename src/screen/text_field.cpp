// SPDX-License-Identifier: GPL-3.0-or-later
#include "screen/entry_field.h"

namespace quintavo {

field_limits text_limits(std::uint8_t visible_width, std::uint8_t maximum_length,
                         std::uint8_t options) {
  // Visible width and maximum length are separate because the field scrolls: width 20 with length
  // 60 shows 20 columns of a text of up to 60 characters. The filter takes every character, so
  // length is the only limit set here.
  return {.width = visible_width,
          .maximum_length = maximum_length,
          .scrolling = true,
          .replace_on_first_key = (options & field_option::replace_on_first_key) != 0,
          .accepts = [](const field_edit&, std::uint8_t) { return true; }};
}

text_field create_text_field(kit& k, int column, int row, std::uint8_t visible_width,
                             std::uint8_t maximum_length) {
  return text_field(k, column, row, visible_width, maximum_length);
}

text_field::text_field(kit& k, int column, int row, std::uint8_t visible_width,
                       std::uint8_t maximum_length)
    : entry_field(k, column, row, visible_width), maximum_length_(maximum_length) {}

void text_field::set_value(std::string_view value) { edit_.set_text(value); }

std::string text_field::get_value() const { return edit_.text; }

field_limits text_field::limits() const { return text_limits(width_, maximum_length_, options_); }

// Passes whatever the field holds, empty text included; options_ plays no part here, unlike in the
// number field's check.
field_verdict text_field::check() const { return {}; }

}  // namespace quintavo
