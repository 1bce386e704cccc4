// SPDX-License-Identifier: GPL-3.0-or-later
// DOS-style key codes: a character's code, or 256 + the key's scan code.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace quintavo {

namespace key {
inline constexpr int backspace = 8;
inline constexpr int tab = 9;
inline constexpr int ctrl_l = 12;
inline constexpr int enter = 13;
inline constexpr int esc = 27;
inline constexpr int scan = 256;
inline constexpr int alt_d = scan + 32;
inline constexpr int f1 = scan + 59;
inline constexpr int f3 = scan + 61;
inline constexpr int f10 = scan + 68;
inline constexpr int home = scan + 71;
inline constexpr int up = scan + 72;
inline constexpr int page_up = scan + 73;
inline constexpr int left = scan + 75;
inline constexpr int right = scan + 77;
inline constexpr int end = scan + 79;
inline constexpr int keypad_centre = scan + 76;  // 5 without NumLock: a key with no character
inline constexpr int down = scan + 80;
inline constexpr int page_down = scan + 81;
inline constexpr int ins = scan + 82;
inline constexpr int del = scan + 83;
inline constexpr int ctrl_f5 = scan + 98;
inline constexpr int f11 = scan + 133;
inline constexpr int f12 = scan + 134;
// The cursor-pad keys with Shift held have no DOS code: theirs is the plain key's with this
// bit set in the scan code (key::home | shift_pad), which no DOS key gives. The fields ignore
// them, as they ignore the pad with Ctrl or Alt.
inline constexpr int shift_pad = 0x80;
// Cursor-pad keys with Ctrl held: other codes, which the fields ignore.
inline constexpr int ctrl_left = scan + 115;
inline constexpr int ctrl_right = scan + 116;
inline constexpr int ctrl_end = scan + 117;
inline constexpr int ctrl_home = scan + 119;
}  // namespace key

// The DOS code of Alt with a character (letters, digits, - and =, Tab, Backspace, Enter), or
// nullopt where DOS has none.
std::optional<int> alt_code(char32_t c);
// Whether `code` is Alt with a character: what Esc and a key typed quickly can also give.
bool is_alt_character(int code);

// One input event from the terminal: a key, a left mouse button press, release, or a move
// of the pointer to another cell while the left button is held (for dragging), a press of
// any other mouse button, a turn of the wheel (`key` -1 up, 1 down), text the terminal marked
// as pasted, a refused character (one the screen cannot show, or bytes that are no character):
// no key press, only the refusal beep wherever it comes; or a new size of the window.
struct input_event {
  enum class kind : std::uint8_t {
    key,
    mouse_press,
    mouse_release,
    mouse_move,
    other_button_press,
    wheel,
    paste,
    refused,
    resize
  };
  kind type = kind::key;
  int key = 0;     // DOS key code, for kind::key
  int column = 0;  // 1-based cell, for mouse events; the window's columns and rows, for resize
  int row = 0;
  long long time_ms = 0;  // on the terminal's clock, for mouse events
  // For kind::paste: the characters as CP437 bytes, 0 standing for one that CP437 lacks.
  std::string text = {};
  // For kind::paste: the paste was longer than the terminal takes, and the rest was dropped.
  bool cut = false;

  static input_event of_key(int code) { return {kind::key, code, 0, 0, 0}; }
  static input_event refusal() { return {kind::refused, 0, 0, 0, 0}; }
  static input_event of_paste(std::string text, bool cut = false) {
    return {kind::paste, 0, 0, 0, 0, std::move(text), cut};
  }
  static input_event of_resize(int columns, int rows) {
    return {kind::resize, 0, columns, rows, 0};
  }
};

// Tells a click from a double click: a second press on the same cell within 450 ms.
class click_tracker {
 public:
  static constexpr long long double_click_ms = 450;
  // True when this press completes a double click.
  bool press(int column, int row, long long time_ms);

 private:
  bool have_last_ = false;
  int column_ = 0;
  int row_ = 0;
  long long time_ms_ = 0;
};

}  // namespace quintavo
