// SPDX-License-Identifier: GPL-3.0-or-later
#include "records/record_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quintavo {
namespace {

// Names past the end of a block, one longer than a block, and an empty one, all come back in the
// order given, the last one as back().
TEST(record_names, every_name_comes_back_in_order_across_blocks) {
  std::vector<std::string> given;
  for (int i = 0; i < 20000; ++i) given.push_back("P" + std::to_string(i) + ".QTV");
  given.push_back(std::string(70000, 'L'));
  given.push_back("");
  given.push_back("LAST.QTV");
  record_names names;
  EXPECT_TRUE(names.empty());
  for (const std::string& name : given) {
    names.push_back(name);
    ASSERT_EQ(names.back(), name);
  }
  EXPECT_EQ(names.size(), given.size());
  std::vector<std::string> back;
  names.for_each([&](std::string_view name) { back.emplace_back(name); });
  EXPECT_EQ(back, given);
  EXPECT_TRUE(names == given);
  given.back() = "OTHER.QTV";
  EXPECT_FALSE(names == given);
}

}  // namespace
}  // namespace quintavo
