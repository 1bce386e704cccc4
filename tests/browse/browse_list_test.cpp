// SPDX-License-Identifier: GPL-3.0-or-later
// The list without the screen: the orders it shows (names that share their first bytes, ties in
// the walk's order, levels beyond the editor's range), the text a filter looks for, and which
// filters and orders the records decide.
#include "browse/browse_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quintavo {
namespace {

// Checks the list's sorting, filtering and following of a directory on rows made in memory. One
// helper builds a row, which counts as read only when a level is given, and the other turns the
// shown order back into names. Each test builds a list, sets an order, filter or new set of names,
// and compares what the list then shows or reports.
browse_row row_of(std::string program, std::optional<std::int16_t> level = std::nullopt) {
  browse_row row;
  row.program = std::move(program);
  if (level) {
    row.read = true;
    row.facts.state = record_state::invalid;
    row.facts.level = *level;
  }
  return row;
}

// shown() holds indices into rows(), so names come out in display order while the rows are looked
// up by index.
std::vector<std::string> names_shown(const browse_list& list) {
  std::vector<std::string> names;
  for (const std::uint32_t i : list.shown()) names.push_back(list.rows()[i].program);
  return names;
}

TEST(browse_list, names_sharing_their_first_bytes_sort_whole_and_ties_keep_the_walks_order) {
  std::vector<browse_row> rows;
  for (const char* name : {"LONGNAME9.EXE", "LONGNAME10.EXE", "B.EXE", "LONGNAME1.COM", "B.EXE",
                           "LONGNAM.BAT", "\xC3\x9C.EXE", "A.EXE"})
    rows.push_back(row_of(name));
  // The LONGNAME names agree in eight bytes, so the ninth decides: '1' before '9' puts LONGNAME10
  // ahead of LONGNAME9. '.' sorts below 'E', so LONGNAM.BAT precedes them, and the byte C3 must
  // compare as unsigned to come last.
  browse_list list(std::move(rows));
  list.set_order(sort_order::name);
  EXPECT_EQ(names_shown(list),
            (std::vector<std::string>{"A.EXE", "B.EXE", "B.EXE", "LONGNAM.BAT", "LONGNAME1.COM",
                                      "LONGNAME10.EXE", "LONGNAME9.EXE", "\xC3\x9C.EXE"}));
  EXPECT_EQ(list.rows()[list.shown()[1]].walk_position, 2U) << "the first B.EXE first";
  EXPECT_EQ(list.rows()[list.shown()[2]].walk_position, 4U);
}

TEST(browse_list, levels_far_apart_and_beyond_the_range_sort_in_order_unread_after_them) {
  std::vector<browse_row> rows;
  rows.push_back(row_of("UNREAD.EXE"));
  // The two extremes lie 65535 apart, more than 16 bits can hold as a signed difference, so a
  // comparison by 16-bit subtraction would fail here.
  rows.push_back(row_of("HIGH.EXE", 32767));
  rows.push_back(row_of("LOW.EXE", -32768));
  rows.push_back(row_of("FIVE.EXE", 5));
  rows.push_back(row_of("FIVE.COM", 5));
  browse_list list(std::move(rows));
  list.set_order(sort_order::level);
  // The unread row is expected after level 5 but before 32767. FIVE.EXE stays ahead of FIVE.COM
  // because equal levels keep the walk's order, not the name's.
  EXPECT_EQ(names_shown(list), (std::vector<std::string>{"LOW.EXE", "FIVE.EXE", "FIVE.COM",
                                                         "UNREAD.EXE", "HIGH.EXE"}));
}

TEST(browse_list, text_is_found_ignoring_the_case_of_its_letters) {
  // Covers a part longer than what is left of the text, a near match among repeated zeros, a match
  // on the last letter, and an empty part, which is found at 0.
  const struct {
    std::string_view text, part;
    std::size_t at;
  } cases[] = {
      {"Nightly backup", "BACK", 8},
      {"Nightly backup", "nightly", 0},
      {"Nightly backup", "backups", std::string_view::npos},
      {"P0000123.EXE", "p0001", std::string_view::npos},
      {"P0000123.exe", "123.E", 5},
      {"P0000123.EXE", "", 0},
      {"", "x", std::string_view::npos},
      {"a1b2", "1B", 1},
      {"[x]", "[X", 0},
      {"xyz", "Z", 2},
  };
  for (const auto& c : cases)
    EXPECT_EQ(find_ignoring_case(c.text, c.part), c.at) << c.text << " / " << c.part;
}

TEST(browse_list, which_filters_and_orders_the_records_decide) {
  // A name pattern such as P*.EXE needs no record, but a plain word, "problems" or a level does.
  // Either the filter or the order is enough to make the list depend on reads.
  const struct {
    std::string filter;
    sort_order order;
    bool depends;
  } cases[] = {
      {"", sort_order::walk, false},       {"", sort_order::name, false},
      {"", sort_order::level, true},       {"", sort_order::status, true},
      {"P*.EXE", sort_order::name, false}, {"GAME", sort_order::walk, true},
      {"absent", sort_order::walk, true},  {"problems", sort_order::walk, true},
      {"level 3", sort_order::name, true},
  };
  for (const auto& c : cases) {
    browse_list list({row_of("A.EXE")});
    list.set_filter(parse_filter(c.filter));
    list.set_order(c.order);
    EXPECT_EQ(list.depends_on_reads(), c.depends) << c.filter << " " << sort_name(c.order);
  }
}

TEST(browse_list, a_name_a_pass_met_twice_is_one_row_that_keeps_its_mark) {
  browse_list list({row_of("A.EXE"), row_of("B.EXE")});
  list.toggle_mark(0);
  // An entry renamed over while the directory was read can be met twice.
  EXPECT_TRUE(list.follow_programs({"A.EXE", "C.EXE", "A.EXE", "B.EXE"}));
  // The new names set the order, C.EXE slips in between, and the second A.EXE adds no row and no
  // second mark.
  EXPECT_EQ(names_shown(list), (std::vector<std::string>{"A.EXE", "C.EXE", "B.EXE"}));
  EXPECT_TRUE(list.rows()[0].marked);
  EXPECT_EQ(list.marked(), 1U);
}

}  // namespace
}  // namespace quintavo
