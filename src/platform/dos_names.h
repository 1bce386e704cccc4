// SPDX-License-Identifier: GPL-3.0-or-later
// DOS names compare and report in upper case; only ASCII letters have a case there.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quintavo {

constexpr char ascii_upper(char c) noexcept {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

inline std::string ascii_upper(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) c = ascii_upper(c);
  return upper;
}

constexpr bool equal_ignoring_case(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
  }
  return true;
}

// FNV-1a over the name in upper case: names equal ignoring case hash alike.
constexpr std::uint32_t hash_ignoring_case(std::string_view name) noexcept {
  std::uint32_t hash = 2166136261u;
  for (const char c : name) hash = (hash ^ static_cast<unsigned char>(ascii_upper(c))) * 16777619u;
  return hash;
}

// Names in order ignoring case: the first byte that differs in upper case decides, then the
// shorter name comes first. Negative, zero or positive, as a before b, alike or after.
constexpr int ascii_case_order(std::string_view a, std::string_view b) noexcept {
  const std::size_t common = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < common; ++i) {
    const auto x = static_cast<unsigned char>(ascii_upper(a[i]));
    const auto y = static_cast<unsigned char>(ascii_upper(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

}  // namespace quintavo
