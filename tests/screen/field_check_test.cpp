// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "screen/entry_field.h"

namespace quintavo {
namespace {

// Tests the range check of a numeric field by table. A case gives a text, two bounds and an option
// byte, and says whether the text passes. The single test body builds the verdict it expects from
// the case and compares it whole, so a failing text must also produce the exact title and message
// lines. The case's name becomes the test's suffix and heads its printed form.
struct check_case {
  friend std::ostream& operator<<(std::ostream& out, const check_case& c) {
    // The option byte is widened to int because a stream prints a uint8_t as a character.
    return out << c.name << ": \"" << c.text << "\" in " << c.minimum << " to " << c.maximum
               << ", options " << int{c.options};
  }
  const char* name;
  std::string text;
  std::int32_t minimum, maximum;
  std::uint8_t options;
  bool passes;
};

class number_range_check : public ::testing::TestWithParam<check_case> {};

// A failed check names the range it wanted, in plain decimal.
TEST_P(number_range_check, passes_or_names_the_range) {
  const check_case& c = GetParam();
  // A default verdict stands for a pass; a failure for the bounds -5 and -1 must end in the line
  // "-5 - -1".
  const field_verdict expected =
      c.passes ? field_verdict{}
               : field_verdict{false,
                               " Invalid Input! ",
                               {" The number you entered is out of range. ",
                                " Enter a number in the following range: ", "",
                                std::to_string(c.minimum) + " - " + std::to_string(c.maximum)}};
  EXPECT_EQ(check_number_range(c.text, c.minimum, c.maximum, c.options), expected);
}

// Both options are compile-time constants, so the braces of a case accept the int that
// empty_passes | replace yields as a byte.
constexpr std::uint8_t replace = field_option::replace_on_first_key;
constexpr std::uint8_t empty_passes = field_option::empty_passes;
constexpr std::int32_t lowest = INT32_MIN;
constexpr std::int32_t highest = INT32_MAX;

// Empty text counts as 0, so it fails 5 to 10 unless empty_passes is set. Equal bounds let even -9
// through, while -3 fails inside -5 to 5 because the minus sign is not accepted.
INSTANTIATE_TEST_SUITE_P(
    cases, number_range_check,
    ::testing::Values(
        check_case{"empty_is_0", "", 0, 10, replace, true},
        check_case{"bottom_of_range", "0", 0, 10, replace, true},
        check_case{"top_of_range", "10", 0, 10, replace, true},
        check_case{"above_range", "11", 0, 10, replace, false},
        check_case{"below_range", "4", 5, 10, replace, false},
        check_case{"leading_zeros", "0009", 0, 10, replace, true},
        check_case{"plus_and_digits", "+5", 0, 10, replace, true},
        check_case{"lone_plus", "+", 0, 10, replace, false},
        check_case{"two_pluses", "++5", 0, 10, replace, false},
        check_case{"a_letter", "1a", 0, 10, replace, false},
        check_case{"empty_below_range", "", 5, 10, replace, false},
        check_case{"empty_passes_with_option_1", "", 5, 10, empty_passes, true},
        check_case{"option_1_still_checks_a_text", "4", 5, 10, empty_passes, false},
        check_case{"option_1_among_others", "", 5, 10, empty_passes | replace, true},
        check_case{"equal_bounds_pass_anything", "-9", 3, 3, replace, true},
        check_case{"minus_is_not_a_digit", "-3", -5, 5, replace, false},
        check_case{"negative_bounds_are_named_with_their_sign", "7", -5, -1, replace, false},
        check_case{"beyond_32_bits", "2147483648", 0, highest, replace, false},
        check_case{"the_largest_32_bit_value", "2147483647", 0, highest, replace, true},
        check_case{"the_widest_range_is_named_whole", "-1", lowest, highest, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quintavo
