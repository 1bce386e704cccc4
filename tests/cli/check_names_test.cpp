// SPDX-License-Identifier: GPL-3.0-or-later
// The packed names --check holds: every name comes back as it went in, in the order it went in,
// and grouped by its record name ignoring case, across blocks and past the table of endings.
#include "cli/check_names.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/dos_names.h"

namespace quintavo {
namespace {

std::vector<std::string> every_name(const record_groups& names) {
  std::vector<std::string> all;
  names.for_each([&](record_groups::handle h) { all.push_back(names.at(h)); });
  return all;
}

std::vector<std::string> group(const record_groups& names, std::string_view name) {
  std::vector<std::string> all;
  for (record_groups::handle h : names.group_of(name)) all.push_back(names.at(h));
  return all;
}

TEST(check_names,
     names_come_back_whole_in_order_over_blocks_and_endings_the_table_has_no_room_for) {
  std::vector<std::string> added = {"", "A", "AB", "ABC", ".EXE", std::string(255, 'n')};
  // Enough names to fill several blocks, and more different endings than the table holds.
  for (int i = 0; i < 3000; ++i)
    added.push_back(std::string(200, 'p') + std::to_string(i) + "." + std::to_string(i % 400));
  record_groups names;
  for (const std::string& name : added) names.add(name);
  names.index();
  EXPECT_EQ(names.size(), added.size());
  EXPECT_EQ(every_name(names), added);
  // Names of four characters or fewer have nothing but their ending: one group, the empty one.
  EXPECT_EQ(group(names, "X"), (std::vector<std::string>{"", "A", "AB", "ABC", ".EXE"}));
  EXPECT_EQ(group(names, std::string(200, 'P') + "2999.399"),
            std::vector<std::string>{added.back()});
}

TEST(check_names, a_group_is_its_names_ignoring_case_in_the_order_added_and_only_those) {
  record_groups programs;
  // N162368 and N1634044 hash alike: two groups among the same hashes.
  ASSERT_EQ(hash_ignoring_case("N162368"), hash_ignoring_case("n1634044"));
  const std::vector<std::string> walk = {
      "T.EXE",    "AB.EXE",   "A.EXE", "A.B.EXE",      "A_.COM",      "T.COM",       "a.BAT",
      "\xe9.EXE", "\xc9.COM", "T.BAT", "N1634044.EXE", "N162368.COM", "n1634044.BAT"};
  for (const std::string& name : walk) programs.add(name);
  programs.index();
  const struct {
    const char* name;
    std::vector<std::string> group;
  } cases[] = {
      {"t.qtv", {"T.EXE", "T.COM", "T.BAT"}},
      {"A.QTV", {"A.EXE", "a.BAT"}},
      {"ab.qtv", {"AB.EXE"}},
      {"A.b.Qtv", {"A.B.EXE"}},
      {"a_.qtv", {"A_.COM"}},
      {"\xe9.qtv", {"\xe9.EXE"}},  // bytes beyond ASCII compare as they are
      {"\xc9.qtv", {"\xc9.COM"}},
      {"n162368.qtv", {"N162368.COM"}},
      {"N1634044.QTV", {"N1634044.EXE", "n1634044.BAT"}},
      {"B.QTV", {}},
      {"A.QT", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(group(programs, c.name), c.group) << c.name;
  EXPECT_NE(programs.group_index(programs.group_of("T.QTV")),
            programs.group_index(programs.group_of("A.QTV")));
}

TEST(check_names, parts_adopted_whole_and_names_added_after_them_keep_the_order_of_the_parts) {
  // The walk's passes, each held in its own blocks, taken as they are.
  const std::vector<std::vector<std::string>> passes = {
      {"T.EXE", "B.EXE"}, {}, {"t.COM", std::string(300, 'x').substr(0, 255)}};
  record_groups programs;
  std::vector<std::string> walk;
  for (const auto& pass : passes) {
    name_blocks part;
    for (const std::string& name : pass) {
      part.add(name);
      walk.push_back(name);
    }
    programs.adopt(std::move(part));
  }
  programs.add("T.BAT");
  walk.emplace_back("T.BAT");
  programs.index();
  EXPECT_EQ(programs.size(), walk.size());
  EXPECT_EQ(every_name(programs), walk);
  EXPECT_EQ(group(programs, "T.QTV"), (std::vector<std::string>{"T.EXE", "t.COM", "T.BAT"}));
  EXPECT_EQ(group(programs, "b.qtv"), std::vector<std::string>{"B.EXE"});
  // Four parts at most (add() went on in the last one).
  programs.adopt(name_blocks());
  EXPECT_THROW(programs.adopt(name_blocks()), std::length_error);
}

}  // namespace
}  // namespace quintavo
