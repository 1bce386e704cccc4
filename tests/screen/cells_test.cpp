// SPDX-License-Identifier: GPL-3.0-or-later
#include "screen/cells.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "picture.h"
#include "support/terminal_scripted.h"

namespace quintavo {
namespace {

using testing::paint;

// Counts pieces, not bytes: a box-drawing character takes three bytes in UTF-8, so the
// std::string(n, ch) constructor cannot repeat it. Zero times gives an empty string.
std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// Every cell of `actual` equals `expected`; the failure shows both as snapshots.
void expect_screen(const screen& actual, const screen& expected) {
  // In this text a console cell shows ".." instead of its attribute, so the tests of the console
  // flag compare single cells instead.
  EXPECT_EQ(snapshot(actual, 1, actual.rows()), snapshot(expected, 1, expected.rows()));
}

// The background is shifted up four bits and the foreground OR-ed in: (15, 4) gives 0x40 | 0x0F =
// 0x4F. In the last case 0x31 shifted is 0x310, cut to 0x10, and OR-ing in 0x12 leaves 0x12.
TEST(colour_attribute, background_high_nibble_foreground_low_cut_to_a_byte) {
  EXPECT_EQ(colour_attribute(15, 4), 0x4F);
  EXPECT_EQ(colour_attribute(15, 1), 0x1F);
  EXPECT_EQ(colour_attribute(0, 3), 0x30);
  EXPECT_EQ(colour_attribute(3, 0), 0x03);
  // The background's high bits fall off; the foreground's are OR-ed in.
  EXPECT_EQ(colour_attribute(0x12, 0x31), 0x12);
}

TEST(fill_screen, every_cell_gets_the_character_and_attribute) {
  screen s(25);
  // One flag is set beforehand so that the fill has to clear it as well as write the character and
  // attribute.
  s.at(5, 5).console = true;
  fill_screen(s, 0x0F, 32);
  for (const cell& c : s.cells()) EXPECT_EQ(c, (cell{' ', 0x0F, false}));
}

// One run of text and where it must land. A list of cells shorter than the text means that the
// remaining characters are dropped.
struct run_case {
  // Lets a failure print the case by its name.
  friend std::ostream& operator<<(std::ostream& out, const run_case& c) { return out << c.name; }
  const char* name;
  int column, row;
  std::string text;
  // Where the characters must land, in order.
  std::vector<std::pair<int, int>> cells;
};

class put_text_runs : public ::testing::TestWithParam<run_case> {};

// The expected screen is copied after the fill and before the call, so a character landing in any
// cell not listed shows up as a difference.
TEST_P(put_text_runs, land_in_text_memory_order_and_never_outside) {
  const run_case& c = GetParam();
  screen s(25);
  fill_screen(s, 0x0F, '.');
  screen expected = s;
  // Cell i takes character i of the text, so a case must not list more cells than it has
  // characters.
  for (std::size_t i = 0; i < c.cells.size(); ++i)
    expected.at(c.cells[i].first, c.cells[i].second) = {static_cast<std::uint8_t>(c.text[i]), 0x1E,
                                                        false};
  put_text(s, static_cast<std::uint8_t>(c.column), static_cast<std::uint8_t>(c.row), 0x1E, c.text);
  expect_screen(s, expected);
}

// Positions count on through rows of 80: column 82 of row 3 is offset 2 * 80 + 81 = 241, which is
// column 2 of row 4. Row 26 begins at offset 2000, just past the last cell of 25 rows, so nothing
// is written. The names become part of the test names, so they keep to letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    cases, put_text_runs,
    ::testing::Values(
        run_case{"inside_a_row", 10, 4, "abc", {{10, 4}, {11, 4}, {12, 4}}},
        run_case{"wraps_past_column_80", 79, 1, "ABCD", {{79, 1}, {80, 1}, {1, 2}, {2, 2}}},
        run_case{"stops_after_the_last_row", 79, 25, "ABCD", {{79, 25}, {80, 25}}},
        run_case{"starts_beyond_column_80_on_the_next_row", 82, 3, "xy", {{2, 4}, {3, 4}}},
        run_case{"starts_below_the_screen", 1, 26, "zz", {}},
        run_case{"empty_text_writes_nothing", 5, 5, "", {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(put_text, attribute_zero_keeps_attributes_and_the_console_flag) {
  screen s(25);
  clear_to_console(s);
  // A cell with its own colours in the middle of the run shows that attribute 0 keeps what each
  // cell had, rather than one attribute for the whole run.
  s.at(4, 2) = {'q', 0x4E, false};
  put_text(s, 3, 2, 0, "ABC");
  EXPECT_EQ(s.at(3, 2), (cell{'A', console_text_attribute, true}));
  EXPECT_EQ(s.at(4, 2), (cell{'B', 0x4E, false}));
  EXPECT_EQ(s.at(5, 2), (cell{'C', console_text_attribute, true}));
}

// Any console flag left set here would mean the cell still counted as console-coloured despite the
// attribute 0x07 it was given.
TEST(put_text, explicit_attribute_takes_the_cell_out_of_the_console_colours) {
  screen s(25);
  clear_to_console(s);
  put_text(s, 1, 1, 0x07, "A");
  EXPECT_EQ(s.at(1, 1), (cell{'A', 0x07, false}));
}

TEST(put_chars, keeps_every_attribute_and_console_flag_and_wraps) {
  screen s(25);
  clear_to_console(s);
  // The run starts on a coloured cell and wraps from column 80 to a console cell in the next row,
  // so both kinds must keep their attribute and flag.
  s.at(80, 22) = {'x', 0x0F, false};
  put_chars(s, 80, 22, "ab");
  EXPECT_EQ(s.at(80, 22), (cell{'a', 0x0F, false}));
  EXPECT_EQ(s.at(1, 23), (cell{'b', console_text_attribute, true}));
}

TEST(put_text_right, last_character_in_the_column) {
  screen s(25);
  fill_screen(s, 0x0F, ' ');
  // The text has 23 characters, so ending in column 80 it starts in 80 - 23 + 1 = 58, and column
  // 57 keeps its blank.
  put_text_right(s, 80, 1, 0x0F, "Quintavo v1.4 by KESTOB");
  EXPECT_EQ(s.at(57, 1).ch, ' ');
  EXPECT_EQ(s.at(58, 1).ch, 'Q');
  EXPECT_EQ(s.at(80, 1).ch, 'B');
}

// Five characters ending in column 3 would start in 3 - 5 + 1 = -1. The start moves to column 1
// and the text stays whole, so it runs on to column 5, beyond the column asked for.
TEST(put_text_right, start_before_column_1_is_clamped_to_1) {
  screen s(25);
  fill_screen(s, 0x0F, '.');
  put_text_right(s, 3, 2, 0x1E, "ABCDE");
  screen expected = s;
  paint(expected, 1, 2, {"ABCDE", "BBBBB"});
  expect_screen(s, expected);
}

// The text starts in the second attribute, 3, and each tilde switches between it and 15. Of the 15
// characters four are tildes, so 11 cells are written.
TEST(put_marked_text, tildes_switch_attributes_and_take_no_cell) {
  screen s(25);
  fill_screen(s, 0x0F, '.');
  put_marked_text(s, 1, 3, 15, 3, "No ~.EXE~ , ~Q~");
  screen expected = s;
  for (auto [column, ch, attr] : std::vector<std::tuple<int, char, std::uint8_t>>{{1, 'N', 3},
                                                                                  {2, 'o', 3},
                                                                                  {3, ' ', 3},
                                                                                  {4, '.', 15},
                                                                                  {5, 'E', 15},
                                                                                  {6, 'X', 15},
                                                                                  {7, 'E', 15},
                                                                                  {8, ' ', 3},
                                                                                  {9, ',', 3},
                                                                                  {10, ' ', 3},
                                                                                  {11, 'Q', 15}})
    expected.at(column, 3) = {static_cast<std::uint8_t>(ch), attr, false};
  expect_screen(s, expected);
}

// Both corners are inclusive: columns 15 to 65 make 51 cells, 49 of them between the corners. The
// 10-character title leaves 39 for the line, 19 to its left and 20 to its right.
TEST(draw_titled_box, the_edit_screen_box) {
  screen s(25);
  fill_screen(s, 15, 32);
  draw_titled_box(s, 15, 3, 65, 11, 0x4C, 0x4F, 0x4E, 2, " Quintavo ");

  screen expected(25);
  fill_screen(expected, 0x0F, ' ');
  const std::string top = "╔" + repeat("═", 19) + " Quintavo " + repeat("═", 20) + "╗";
  // One letter stands for one cell's attribute: r is the frame's 0x4C, w the title's 0x4F and y
  // the inside's 0x4E. These strings count cells, while the box characters beside them take
  // several bytes each.
  const std::string top_attr =
      "r" + std::string(19, 'r') + std::string(10, 'w') + std::string(20, 'r') + "r";
  const std::string side = "║" + std::string(49, ' ') + "║";
  const std::string side_attr = "r" + std::string(49, 'y') + "r";
  const std::string bottom = "╚" + repeat("═", 49) + "╝";
  const std::string bottom_attr(51, 'r');
  paint(expected, 15, 3, {top, top_attr});
  for (int row = 4; row <= 10; ++row) paint(expected, 15, row, {side, side_attr});
  paint(expected, 15, 11, {bottom, bottom_attr});
  expect_screen(s, expected);
}

// The title and the top row it must give, in a box ten columns wide; attributes has one letter for
// each cell of top.
struct title_case {
  friend std::ostream& operator<<(std::ostream& out, const title_case& c) { return out << c.name; }
  const char* name;
  std::string title;
  std::string top;  // the top row from the left corner to the right one
  std::string attributes;
};

class box_titles : public ::testing::TestWithParam<title_case> {};

TEST_P(box_titles, centred_with_the_odd_column_to_the_right_and_cut) {
  screen s(25);
  fill_screen(s, 0x0F, '.');
  // Title and inside attributes are swapped from the edit screen's box, so here the title's letter
  // is y.
  draw_titled_box(s, 1, 2, 10, 4, 0x4C, 0x4E, 0x4F, 2, GetParam().title);
  screen expected = s;
  paint(expected, 1, 2, {GetParam().top, GetParam().attributes});
  expect_screen(s, expected);
  // Column 11 is the first beyond the right corner, so a title or line running too far would
  // overwrite its dot.
  EXPECT_EQ(s.at(11, 2).ch, '.');
}

// Eight columns lie between the corners. "ABC" leaves five, split two left and three right. The
// longest title is 10 - 1 - 3 = 6 characters, so "ABCDEFGHIJ" is cut to "ABCDEF" and a piece of
// line stays on each side.
INSTANTIATE_TEST_SUITE_P(
    cases, box_titles,
    ::testing::Values(title_case{"even", "AB", "╔═══AB═══╗", "rrrryyrrrr"},
                      title_case{"odd_free_column_right", "ABC", "╔══ABC═══╗", "rrryyyrrrr"},
                      title_case{"cut_to_right_minus_left_minus_3", "ABCDEFGHIJ", "╔═ABCDEF═╗",
                                 "rryyyyyyrr"},
                      title_case{"spaces_are_its_own", " T ", "╔══ T ═══╗", "rrryyyrrrr"},
                      title_case{"empty", "", "╔════════╗", "rrrrrrrrrr"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(draw_titled_box, touches_nothing_outside_the_rectangle) {
  screen s(25);
  fill_screen(s, 0x0F, '.');
  // Columns 3 to 6 and rows 2 to 5 make a box of four by four with a two by two inside, which is
  // blanked in 0x4F; the empty title leaves the top line unbroken.
  draw_titled_box(s, 3, 2, 6, 5, 0x4C, 0x4E, 0x4F, 2, "");
  screen expected = s;
  paint(expected, 3, 2,
        {"╔══╗", "rrrr",  //
         "║  ║", "rwwr",  //
         "║  ║", "rwwr",  //
         "╚══╝", "rrrr"});
  expect_screen(s, expected);
}

TEST(put_console_text, marks_cells_console_and_wraps) {
  screen s(25);
  // The fill differs from console text in attribute and flag, so both must change in the two cells
  // written, and the third shows where the run stops.
  fill_screen(s, 0x4E, '.');
  put_console_text(s, 80, 1, "ab");
  EXPECT_EQ(s.at(80, 1), (cell{'a', console_text_attribute, true}));
  EXPECT_EQ(s.at(1, 2), (cell{'b', console_text_attribute, true}));
  EXPECT_EQ(s.at(2, 2), (cell{'.', 0x4E, false}));
}

TEST(snapshot, one_line_of_characters_and_one_of_attribute_hex_per_row) {
  // Two rows of four columns, small enough to spell out the whole snapshot.
  screen s(2, 4);
  fill_screen(s, 0x4C, 205);
  s.at(1, 1) = {201, 0x4C, false};
  s.at(2, 2) = {'A', 0x1F, false};
  s.at(3, 2) = {' ', console_text_attribute, true};
  s.at(4, 2) = {7, 0x07, false};
  // Codes 201 and 205 come out as box characters and code 7 as "?". The console cell's attribute
  // is "..", and the attribute line is indented by three to stand under the characters after the
  // row number.
  EXPECT_EQ(snapshot(s, 1, 2),
            " 1 ╔═══\n"
            "   4C4C4C4C\n"
            " 2 ═A ?\n"
            "   4C1F..07\n");
}

}  // namespace
}  // namespace quintavo
