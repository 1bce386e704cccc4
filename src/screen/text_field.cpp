#include <algorithm>

#include "screen/entry_field.h"

namespace quintavo {

text_field create_text_field(kit& k, std::uint8_t column, std::uint8_t row,
                             std::uint8_t visible_width, std::uint8_t maximum_length) {
  return text_field(k, column, row, visible_width, maximum_length);
}

text_field::text_field(kit& k, std::uint8_t column, std::uint8_t row, std::uint8_t visible_width,
                       std::uint8_t maximum_length)
    : entry_field(k, column, row, visible_width, maximum_length, true) {}

void text_field::set_value(std::string_view value) {
  text_.assign(value.substr(0, std::min(value.size(), text_capacity)));
  cursor_ = std::min(cursor_, static_cast<int>(text_.size()) + 1);
  first_visible_ = std::min(first_visible_, cursor_);
}

std::string text_field::get_value() const { return text_; }

bool text_field::accepts(std::uint8_t) const { return true; }

field_verdict text_field::check() const { return {}; }

}  // namespace quintavo
