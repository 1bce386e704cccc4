// SPDX-License-Identifier: GPL-3.0-or-later
#include "terminal/key_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "screen/keys.h"
#include "support/printable.h"
#include "terminal/key_decoder.h"

namespace quintavo {
namespace {

using testing_support::printable;

// What the decoder makes of the bytes.
std::vector<int> decoded(std::string_view bytes) {
  key_decoder d;
  d.add(bytes, 0);
  // The bytes arrive at time 0; moving the clock on to 10'000 settles a sequence that could still
  // be waiting for more bytes.
  d.timeout(10'000);
  std::vector<int> codes;
  while (const auto r = d.next()) codes.push_back(r->code);
  return codes;
}

// The list and the decoder come from one table: a key means the same either way.
TEST(key_table, every_sequence_of_the_table_decodes_to_its_key) {
  const std::vector<key_sequence> list = table_key_sequences();
  ASSERT_FALSE(list.empty());
  for (const key_sequence& s : list) {
    const auto code = dos_code(s.key, s.modifier);
    // An ASSERT, because the next check dereferences the code.
    ASSERT_TRUE(code.has_value()) << printable(s.bytes);
    EXPECT_EQ(decoded(s.bytes), std::vector<int>{*code}) << printable(s.bytes);
  }
}

TEST(key_table, the_table_has_each_key_plain_and_with_one_modifier) {
  const std::vector<key_sequence> list = table_key_sequences();
  const auto given = [&](std::string_view bytes) {
    return std::any_of(list.begin(), list.end(),
                       [&](const key_sequence& s) { return s.bytes == bytes; });
  };
  for (const std::string_view bytes :
       {"\x1b[H", "\x1bOH", "\x1b[1;2H", "\x1b[1;3H", "\x1b[1;5H", "\x1bOP", "\x1b[1;5P",
        "\x1b[15~", "\x1b[15;2~", "\x1b[24;3~", "\x1b[2;5~"})
    EXPECT_TRUE(given(bytes)) << printable(bytes);
  // Two modifiers at once are decoded, not listed.
  for (const std::string_view bytes : {"\x1b[1;6H", "\x1b[15;4~"})
    EXPECT_FALSE(given(bytes)) << printable(bytes);
  for (const std::string_view bytes : {"\x1b[1;6H", "\x1b[Z", "\x1bOM", "\x1b[[A"})
    EXPECT_EQ(decoded(bytes).size(), 1U) << printable(bytes);
}

// Every terminfo key has a DOS code, and one name is never listed twice.
TEST(key_table, terminfo_keys) {
  const std::vector<terminfo_key> list = terminfo_keys();
  std::vector<std::string> names;
  for (const terminfo_key& k : list) {
    EXPECT_EQ(std::string_view(k.name).substr(0, 1), "k");
    EXPECT_GT(k.code, 0) << k.name;
    names.emplace_back(k.name);
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
  const auto code_of = [&](std::string_view name) {
    for (const terminfo_key& k : list)
      if (name == k.name) return k.code;
    return -1;
  };
  EXPECT_EQ(code_of("kf13"), key::scan + 84);  // Shift-F1
  EXPECT_EQ(code_of("kf29"), key::ctrl_f5);
  EXPECT_EQ(code_of("kcuu1"), key::up);
  EXPECT_EQ(code_of("kb2"), key::keypad_centre);  // no character: not the digit on its cap
}

}  // namespace
}  // namespace quintavo
