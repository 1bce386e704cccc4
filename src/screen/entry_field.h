// The number field and the scrolling text field: made, set up by calls, activated, read back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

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

// The number field's range check under its option set.
field_verdict check_number_range(std::string_view text, std::int32_t minimum, std::int32_t maximum,
                                 std::uint8_t options);

class number_field;
class text_field;

number_field create_number_field(kit& k, std::uint8_t column, std::uint8_t row, std::uint8_t width);
text_field create_text_field(kit& k, std::uint8_t column, std::uint8_t row,
                             std::uint8_t visible_width, std::uint8_t maximum_length);

// Shared state and behaviour of both field kinds. The number field never scrolls: its view
// is its whole maximum length from the first character.
class entry_field {
 public:
  entry_field(const entry_field&) = delete;
  entry_field& operator=(const entry_field&) = delete;
  entry_field& operator=(entry_field&&) = delete;

  void set_label(std::string_view text);
  void set_message(std::uint8_t column, std::uint8_t row, std::string_view text);
  void set_options(std::uint8_t options);
  // Runs entry attempts until the entry ends (Esc, or a passing check).
  void activate();

  // For tests.
  const std::string& text() const noexcept { return text_; }
  int cursor() const noexcept { return cursor_; }
  int first_visible() const noexcept { return first_visible_; }
  bool insert_mode() const noexcept { return insert_; }

 protected:
  entry_field(kit& k, std::uint8_t column, std::uint8_t row, std::uint8_t width,
              std::uint8_t maximum_length, bool scrolling);
  virtual ~entry_field() = default;
  entry_field(entry_field&&) = default;

  // A text holds at most this many characters.
  static constexpr std::size_t text_capacity = 255;

  kit* kit_;
  field_defaults defaults_;
  std::uint8_t column_;
  std::uint8_t row_;
  std::uint8_t width_;
  std::uint8_t maximum_length_;
  bool scrolling_;
  std::string text_;
  int cursor_ = 1;
  int first_visible_ = 1;
  bool insert_ = false;
  bool first_key_ = false;
  std::uint8_t options_ = 0;
  std::string label_;
  std::string message_;
  std::uint8_t message_column_ = 1;
  std::uint8_t message_row_ = 1;

 private:
  // The filter for a typed character, and the check on Enter (a failed one shows its notice,
  // and a new attempt follows).
  virtual bool accepts(std::uint8_t c) const = 0;
  virtual field_verdict check() const = 0;

  void begin_attempt();
  void finish_accepted();
  void draw(bool accepted);
  void write_message(std::string_view text);
  void place_cursor();
  void show_shape();

  // The key table and the editing it drives (field_keys.cpp).
  friend struct field_keys;
};

class number_field : public entry_field {
 public:
  void set_range(std::int32_t minimum, std::int32_t maximum);
  void set_value(std::int32_t value);
  std::int32_t get_value() const;

 private:
  friend number_field create_number_field(kit&, std::uint8_t, std::uint8_t, std::uint8_t);
  number_field(kit& k, std::uint8_t column, std::uint8_t row, std::uint8_t width);
  bool accepts(std::uint8_t c) const override;
  field_verdict check() const override;
  std::int32_t minimum_ = 0;
  std::int32_t maximum_ = 0;
};

class text_field : public entry_field {
 public:
  void set_value(std::string_view value);
  std::string get_value() const;

 private:
  friend text_field create_text_field(kit&, std::uint8_t, std::uint8_t, std::uint8_t, std::uint8_t);
  text_field(kit& k, std::uint8_t column, std::uint8_t row, std::uint8_t visible_width,
             std::uint8_t maximum_length);
  bool accepts(std::uint8_t c) const override;
  field_verdict check() const override;
};

}  // namespace quintavo
