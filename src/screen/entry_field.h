// SPDX-License-Identifier: GPL-3.0-or-later
// The number field and the scrolling text field: made, set up by calls, activated, read back.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "screen/field_edit.h"
#include "screen/field_keys.h"
#include "screen/kit.h"

namespace quintavo {

namespace field_option {
inline constexpr std::uint8_t empty_passes = 1;  // an empty text passes the range check
inline constexpr std::uint8_t replace_on_first_key = 8;
}  // namespace field_option

// The check on Enter: passed, or failed with the notice window to show.
struct field_verdict {
  bool passed = true;
  std::string notice_title = {};
  std::vector<std::string> notice_lines = {};
  friend bool operator==(const field_verdict&, const field_verdict&) = default;
};

// The rules of each kind of field, without a screen: how it edits, and its check on Enter.
// The number field never scrolls: its view is its whole maximum length from the first
// character.
field_limits number_limits(std::uint8_t width, std::int32_t minimum, std::int32_t maximum,
                           std::uint8_t options);
field_verdict check_number_range(std::string_view text, std::int32_t minimum, std::int32_t maximum,
                                 std::uint8_t options);
field_limits text_limits(std::uint8_t visible_width, std::uint8_t maximum_length,
                         std::uint8_t options);

class number_field;
class text_field;

number_field create_number_field(kit& k, int column, int row, std::uint8_t width);
text_field create_text_field(kit& k, int column, int row, std::uint8_t visible_width,
                             std::uint8_t maximum_length);

// What both field kinds share: the editing state, its look on the screen, the attempts.
class entry_field {
 public:
  entry_field(const entry_field&) = delete;
  entry_field& operator=(const entry_field&) = delete;
  entry_field& operator=(entry_field&&) = delete;

  void set_label(std::string_view text);
  void set_message(int column, int row, std::string_view text);
  void set_options(std::uint8_t options);
  // Runs entry attempts until the entry ends (Esc, or a passing check), and says which.
  enum class ending : std::uint8_t { accepted, left };
  ending activate();

  // For tests.
  const std::string& text() const noexcept { return edit_.text; }
  int cursor() const noexcept { return edit_.cursor; }
  int first_visible() const noexcept { return edit_.first_visible; }
  bool insert_mode() const noexcept { return edit_.insert; }

 protected:
  entry_field(kit& k, int column, int row, std::uint8_t width);
  virtual ~entry_field() = default;
  entry_field(entry_field&&) = default;

  field_edit edit_;
  std::uint8_t width_;
  std::uint8_t options_ = field_option::empty_passes;  // as the field is made

 private:
  virtual field_limits limits() const = 0;
  virtual field_verdict check() const = 0;

  void begin_attempt();
  void finish_accepted();
  // The field's cells and label in the look of its state.
  enum class field_state { entered, accepted };
  void draw(field_state state);
  // The cursor's shape and place.
  void show_cursor();

  kit* kit_;
  field_defaults defaults_;
  int column_;
  int row_;
  std::string label_;
  std::string message_;
  int message_column_ = 1;
  int message_row_ = 1;
};

class number_field : public entry_field {
 public:
  void set_range(std::int32_t minimum, std::int32_t maximum);
  void set_value(std::int32_t value);
  std::int32_t get_value() const;

 private:
  friend number_field create_number_field(kit&, int, int, std::uint8_t);
  number_field(kit& k, int column, int row, std::uint8_t width);
  field_limits limits() const override;
  field_verdict check() const override;
  std::int32_t minimum_ = 0;
  std::int32_t maximum_ = 0;
};

class text_field : public entry_field {
 public:
  void set_value(std::string_view value);
  std::string get_value() const;

 private:
  friend text_field create_text_field(kit&, int, int, std::uint8_t, std::uint8_t);
  text_field(kit& k, int column, int row, std::uint8_t visible_width, std::uint8_t maximum_length);
  field_limits limits() const override;
  field_verdict check() const override;
  std::uint8_t maximum_length_;
};

}  // namespace quintavo
