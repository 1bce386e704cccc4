// SPDX-License-Identifier: GPL-3.0-or-later
// The keys as terminals send them and as DOS codes them. Every key sequence is kept once, in
// the table of key_table.cpp, from which the decoder's lookups are made; terminfo's key
// strings fill in what it lacks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quintavo {

enum class special_key : std::uint8_t {
  up,
  down,
  left,
  right,
  home,
  end,
  page_up,
  page_down,
  ins,
  del,
  f1,
  f2,
  f3,
  f4,
  f5,
  f6,
  f7,
  f8,
  f9,
  f10,
  f11,
  f12,
  backspace,
  enter,
  back_tab,
  keypad_centre,  // the keypad's 5 without NumLock
};

enum class key_modifier : std::uint8_t { none, shift, alt, ctrl };

// The DOS code of a special key with a modifier, or nullopt where DOS has none.
std::optional<int> dos_code(special_key key, key_modifier modifier);

// The modifier of xterm's parameter (1 + Shift 1, Alt 2, Ctrl 4): one, as DOS knows one a
// key, Ctrl before Alt before Shift.
key_modifier xterm_modifier(int parameter) noexcept;

// The key of CSI [parameters] final, whatever its first parameter.
std::optional<special_key> csi_final_key(char32_t final_byte) noexcept;
// The key of CSI number [; modifier] ~ (and of rxvt's ^, $ and @ in its place).
std::optional<special_key> csi_number_key(int number) noexcept;
// The key of SS3 [modifier] final.
std::optional<special_key> ss3_key(char32_t final_byte) noexcept;
// The key of ESC [ [ final (the Linux console's F1 to F5).
std::optional<special_key> linux_console_key(char32_t final_byte) noexcept;
// The character on the cap of an application-mode keypad key (SS3 final), or 0.
char keypad_character(char32_t final_byte) noexcept;

// The table's sequences, each plain, then with Shift, Alt and Ctrl alone, in the table's order.
struct key_sequence {
  std::string bytes;
  special_key key;
  key_modifier modifier;
};
std::vector<key_sequence> table_key_sequences();

// The terminfo capabilities of keys (kcuu1, kf13, ka1, ...) and the DOS code of each.
struct terminfo_key {
  const char* name;
  int code;
};
std::vector<terminfo_key> terminfo_keys();

}  // namespace quintavo
