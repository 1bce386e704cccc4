// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/environment.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

namespace quintavo {
namespace {

// Sets environment entries for one test and removes them afterwards.
class environment_test : public ::testing::Test {
 protected:
  // A failed ASSERT_EQ returns from this method only: the name is then not noted for removal, and
  // the calling test goes on. Only the pointer to the name is kept, so it has to stay valid until
  // TearDown; the tests pass literals.
  void set(const char* name, const std::string& value) {
    ASSERT_EQ(::setenv(name, value.c_str(), 1), 0);
    names_.push_back(name);
  }
  void TearDown() override {
    for (const char* name : names_) ::unsetenv(name);
  }

 private:
  std::vector<const char*> names_;
};

TEST_F(environment_test, the_requested_name_is_upper_cased_and_matched_exactly) {
  set("QUINTAVO_TEST_RUN", "\\sp\\otherrun");
  EXPECT_EQ(lookup_environment("QUINTAVO_TEST_RUN"), "\\sp\\otherrun");
  EXPECT_EQ(lookup_environment("quintavo_test_run"), "\\sp\\otherrun");
  // One letter short of the entry set above; an empty string is the answer for no match.
  EXPECT_EQ(lookup_environment("QUINTAVO_TEST_RU"), "");
}

TEST_F(environment_test, an_entry_spelled_in_lower_case_is_not_found) {
  set("quintavo_test_lower", "/elsewhere");
  // The request is upper-cased before the lookup, so even the entry's own spelling misses it.
  EXPECT_EQ(lookup_environment("quintavo_test_lower"), "");
  EXPECT_EQ(lookup_environment("QUINTAVO_TEST_LOWER"), "");
}

TEST_F(environment_test, a_longer_name_with_the_same_start_is_a_different_entry) {
  set("QUINTAVO_TEST_RUNX", "wrong");
  EXPECT_EQ(lookup_environment("QUINTAVO_TEST_RUN"), "");
}

TEST_F(environment_test, the_value_is_cut_to_255_characters) {
  std::string value(300, 'a');
  // Index 254 holds the 255th character, the last one kept, and index 255 the first one dropped,
  // so a cut one place off either way shows.
  value[254] = 'y';
  value[255] = 'z';
  set("QUINTAVO_TEST_LONG", value);
  EXPECT_EQ(lookup_environment("QUINTAVO_TEST_LONG"), value.substr(0, 255));
}

}  // namespace
}  // namespace quintavo
