// SPDX-License-Identifier: GPL-3.0-or-later
// An entry field's editing state, and what the key table knows of its field: plain values
// that the key table (field_keys.h) changes and the field (entry_field.h) draws.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace quintavo {

struct field_edit {
  // A text holds at most this many characters.
  static constexpr std::size_t capacity = 255;

  std::string text;
  int cursor = 1;          // index into the text, from 1 to its length + 1
  int first_visible = 1;   // the text's character in the field's first cell
  bool insert = false;     // off: typing overwrites
  bool first_key = false;  // set as an attempt begins; every key handled clears it

  // The text becomes the value, cut to the capacity; the cursor is pulled back to its end
  // and the view to the cursor.
  void set_text(std::string_view value) {
    text.assign(value.substr(0, std::min(value.size(), capacity)));
    cursor = std::min(cursor, static_cast<int>(text.size()) + 1);
    first_visible = std::min(first_visible, cursor);
  }

  friend bool operator==(const field_edit&, const field_edit&) = default;
};

struct field_limits {
  int width = 0;           // cells the field shows
  int maximum_length = 0;  // how long typing may make the text
  bool scrolling = false;  // false: the view stays at the first character
  bool replace_on_first_key = false;
  // The field's filter for a typed character, asked before the character goes in.
  std::function<bool(const field_edit&, std::uint8_t)> accepts;
};

}  // namespace quintavo
