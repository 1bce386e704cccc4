// SPDX-License-Identifier: GPL-3.0-or-later
#include "screen/keys.h"

#include <string_view>

namespace quintavo {

namespace {

using namespace std::string_view_literals;
// The letters in the order of their scan codes, from 16 on.
constexpr std::string_view alt_letters = "qwertyuiop\0\0\0\0asdfghjkl\0\0\0\0\0zxcvbnm"sv;
constexpr int first_alt_letter_scan = 16;
constexpr char32_t last_ascii = 127;

}  // namespace

std::optional<int> alt_code(char32_t c) {
  if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
  if (c >= 'a' && c <= 'z') {
    const std::size_t at = alt_letters.find(static_cast<char>(c));
    if (at == std::string_view::npos) return std::nullopt;
    return key::scan + first_alt_letter_scan + static_cast<int>(at);
  }
  if (c >= '1' && c <= '9') return key::scan + 120 + static_cast<int>(c - '1');
  switch (c) {
    case '0': return key::scan + 129;
    case '-': return key::scan + 130;
    case '=': return key::scan + 131;
    case 9: return key::scan + 165;
    case 8:
    case 127: return key::scan + 14;
    case 10:
    case 13: return key::scan + 28;
    default: return std::nullopt;
  }
}

bool is_alt_character(int code) {
  if (code < key::scan) return false;
  for (char32_t c = 0; c <= last_ascii; ++c)
    if (alt_code(c) == code) return true;
  return false;
}

bool click_tracker::press(int column, int row, long long time_ms) {
  const bool doubled = have_last_ && column == column_ && row == row_ &&
                       time_ms - time_ms_ <= double_click_ms && time_ms >= time_ms_;
  // A completed double click starts afresh, so a third press is a single click again.
  have_last_ = !doubled;
  column_ = column;
  row_ = row;
  time_ms_ = time_ms;
  return doubled;
}

}  // namespace quintavo
