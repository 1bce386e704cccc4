#include "terminal/key_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "terminal/key_decoder.h"

namespace quintavo {
namespace {

std::string printable(std::string_view bytes) {
  std::string out;
  for (const char c : bytes) out += c == 27 ? std::string("\\e") : std::string(1, c);
  return out;
}

// What the decoder makes of the bytes when the library passes them on undecoded.
std::vector<int> decoded(std::string_view bytes) {
  key_decoder d;
  for (const char c : bytes) d.feed_byte(static_cast<unsigned char>(c), 0);
  d.idle(10'000);
  std::vector<int> codes;
  while (const auto r = d.next()) codes.push_back(r->code);
  return codes;
}

// The library's list and the decoder come from one table: a key means the same either way.
TEST(key_table, every_sequence_given_to_the_library_decodes_to_the_same_key) {
  const std::vector<key_sequence> list = library_key_sequences();
  ASSERT_FALSE(list.empty());
  for (const key_sequence& s : list) {
    const auto code = dos_code(s.key, s.modifier);
    ASSERT_TRUE(code.has_value()) << printable(s.bytes);
    EXPECT_EQ(decoded(s.bytes), std::vector<int>{*code}) << printable(s.bytes);
  }
}

TEST(key_table, the_library_gets_each_key_plain_and_with_one_modifier) {
  const std::vector<key_sequence> list = library_key_sequences();
  const auto given = [&](std::string_view bytes) {
    return std::any_of(list.begin(), list.end(),
                       [&](const key_sequence& s) { return s.bytes == bytes; });
  };
  for (const std::string_view bytes :
       {"\x1b[H", "\x1bOH", "\x1b[1;2H", "\x1b[1;3H", "\x1b[1;5H", "\x1bOP", "\x1b[1;5P",
        "\x1b[15~", "\x1b[15;2~", "\x1b[24;3~", "\x1b[2;5~"})
    EXPECT_TRUE(given(bytes)) << printable(bytes);
  // Two modifiers at once, and the keys whose terminfo entries name them, are decoded only.
  for (const std::string_view bytes : {"\x1b[1;6H", "\x1b[15;4~", "\x1b[Z", "\x1bOM", "\x1b[[A"})
    EXPECT_FALSE(given(bytes)) << printable(bytes);
  for (const std::string_view bytes : {"\x1b[1;6H", "\x1b[Z", "\x1bOM", "\x1b[[A"})
    EXPECT_EQ(decoded(bytes).size(), 1U) << printable(bytes);
}

}  // namespace
}  // namespace quintavo
