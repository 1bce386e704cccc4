// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/name_set.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quintavo::case_index_detail {
namespace {

std::string name_of(std::size_t n) { return "R" + std::to_string(n) + ".QTV"; }

// Every name the model holds is found in its own spelling, and names it does not hold are not.
void expect_holds(name_set& set, const std::set<std::string>& model, std::size_t probe_from,
                  std::size_t probe_to) {
  ASSERT_EQ(set.size(), model.size());
  for (const std::string& name : model) {
    const auto m = set.look_up(name);
    ASSERT_EQ(m.found, name_set::match::kind::exact) << name;
    ASSERT_EQ(m.name, name);
  }
  for (std::size_t n = probe_from; n < probe_to; ++n) {
    if (model.count(name_of(n)) == 0) {
      ASSERT_EQ(set.look_up(name_of(n)).found, name_set::match::kind::none) << name_of(n);
    }
  }
}

// Names made and erased for a long time, as another user churns the directory: the set stays
// right, and what it allocates stays near what its live names take.
TEST(name_set, erased_names_are_reclaimed_and_the_set_stays_right) {
  name_set set;
  std::set<std::string> model;
  constexpr std::size_t live = 5000;
  for (std::size_t n = 0; n < live; ++n) {
    ASSERT_TRUE(set.append(name_of(n), DT_REG));
    model.insert(name_of(n));
  }
  set.complete();
  expect_holds(set, model, 0, live);
  std::size_t next = live;
  for (int round = 0; round < 200; ++round) {
    // The oldest 250 go, 250 new ones come, one of them in two spellings.
    for (std::size_t k = 0; k < 250; ++k) {
      const std::string old = name_of(next - live + k);
      set.erase(old);
      model.erase(old);
    }
    for (std::size_t k = 0; k < 250; ++k, ++next) {
      ASSERT_TRUE(set.insert(name_of(next)));
      model.insert(name_of(next));
    }
    EXPECT_LE(set.allocated_bytes(), 2 * set.live_bytes() + 16 * 1024) << "round " << round;
    if (round % 50 == 49) {
      ASSERT_NO_FATAL_FAILURE(expect_holds(set, model, next - 2 * live, next));
    }
  }
  // Spellings ignoring case come through a compaction in their order.
  ASSERT_TRUE(set.insert("r1.qtv"));
  ASSERT_TRUE(set.insert("R1.qtv"));
  for (std::size_t n = next - live; n < next; ++n) set.erase(name_of(n));
  EXPECT_EQ(set.size(), 2U);
  EXPECT_EQ(set.look_up("R1.QTV").found, name_set::match::kind::variant);
  EXPECT_EQ(set.look_up("R1.QTV").name, "R1.qtv");
  EXPECT_EQ(set.smallest("R1.QTV", "R1.qtv"), "r1.qtv");
  EXPECT_LE(set.allocated_bytes(), 2 * set.live_bytes() + 16 * 1024);
  set.erase("R1.qtv");
  set.erase("r1.qtv");
  EXPECT_EQ(set.size(), 0U);
  EXPECT_EQ(set.look_up("R1.QTV").found, name_set::match::kind::none);
}

// The names come back in the order they came even once a compaction moved them, erased names
// having left most of the block dead.
TEST(name_set, names_keep_the_order_they_came_in_through_a_compaction) {
  name_set set;
  const std::vector<std::string> kept = {"C.QTV", "a.qtv", "B.QTV"};
  for (const std::string& name : kept) ASSERT_TRUE(set.append(name, DT_REG));
  for (std::size_t n = 0; n < 100; ++n) ASSERT_TRUE(set.append(name_of(n), DT_REG));
  set.complete();
  ASSERT_TRUE(set.insert("D.QTV"));
  for (std::size_t n = 0; n < 100; ++n) set.erase(name_of(n));
  std::vector<std::string> met;
  set.for_each_in_order([&](std::string_view name) { met.emplace_back(name); });
  EXPECT_EQ(met, (std::vector<std::string>{"C.QTV", "a.qtv", "B.QTV", "D.QTV"}));
}

}  // namespace
}  // namespace quintavo::case_index_detail
