// SPDX-License-Identifier: GPL-3.0-or-later
#include "screen/kit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "screen/fatal.h"
#include "support/terminal_scripted.h"

namespace quintavo {
namespace {

// Runs the kit against a scripted terminal, which hands out queued events and records what it was
// shown, its beeps, cursor shapes and pauses. A test draws into the grid or moves the cursor,
// queues its events, and then calls read_key or pause, which is when the picture reaches the
// terminal. Events have to be queued before the wait, or supplied by on_empty during it, because
// an empty queue throws. The later tests check the scripted terminal and the click tracker
// themselves, on which the others rely.
TEST(kit, takes_the_rows_and_the_default_set_from_the_terminal) {
  scripted_terminal colour(43, true);
  kit a(colour);
  EXPECT_EQ(a.grid().rows(), 43);
  EXPECT_EQ(a.grid().columns(), 80);
  EXPECT_EQ(a.defaults().field_entered, 0x1F);
  EXPECT_FALSE(a.defaults().monochrome);

  scripted_terminal plain(25, false);
  kit b(plain);
  EXPECT_EQ(b.defaults().field_entered, 0x0F);
  EXPECT_TRUE(b.defaults().monochrome);
}

// Pins the exact attribute bytes. The monochrome set has only two values, so there the highlight
// differs from its label only in the accepted state.
TEST(field_defaults, both_sets) {
  const field_defaults c = colour_field_defaults();
  EXPECT_EQ(c.field_entered, 0x1F);
  EXPECT_EQ(c.field_accepted, 0x30);
  EXPECT_EQ(c.label_normal_entered, 0x4F);
  EXPECT_EQ(c.label_highlight_entered, 0x4C);
  EXPECT_EQ(c.label_normal_accepted, 0x4E);
  EXPECT_EQ(c.label_highlight_accepted, 0x4C);
  const field_defaults m = monochrome_field_defaults();
  EXPECT_EQ(m.field_entered, 0x0F);
  EXPECT_EQ(m.field_accepted, 0x07);
  EXPECT_EQ(m.label_normal_entered, 0x0F);
  EXPECT_EQ(m.label_highlight_entered, 0x0F);
  EXPECT_EQ(m.label_normal_accepted, 0x07);
  EXPECT_EQ(m.label_highlight_accepted, 0x0F);
}

TEST(console, clear_screen_fills_console_spaces_and_homes_the_cursor) {
  scripted_terminal term;
  kit k(term);
  // Starts from another character and attribute, so a cell that clear_screen missed would show.
  fill_screen(k.grid(), 0x4E, 'x');
  k.move_cursor(30, 12);
  k.clear_screen();
  // The third value, the console flag, is compared too: clearing must mark the cells as console
  // text, not just blank them.
  for (const cell& c : k.grid().cells()) EXPECT_EQ(c, (cell{' ', console_text_attribute, true}));
  EXPECT_EQ(k.cursor_column(), 1);
  EXPECT_EQ(k.cursor_row(), 1);
}

TEST(console, write_goes_on_at_the_next_row_past_the_right_edge) {
  scripted_terminal term;
  kit k(term);
  fill_screen(k.grid(), 0x0F, '.');
  // From column 78 the letters A to C fill the row up to column 80, and D and E land in columns 1
  // and 2 of row 4.
  k.move_cursor(78, 3);
  k.write("ABCDE");
  EXPECT_EQ(k.grid().at(78, 3), (cell{'A', console_text_attribute, true}));
  EXPECT_EQ(k.grid().at(80, 3), (cell{'C', console_text_attribute, true}));
  EXPECT_EQ(k.grid().at(1, 4), (cell{'D', console_text_attribute, true}));
  EXPECT_EQ(k.grid().at(2, 4), (cell{'E', console_text_attribute, true}));
  // The cell after the text keeps its filling, so wrapping does not clear the rest of the new row.
  EXPECT_EQ(k.grid().at(3, 4), (cell{'.', 0x0F, false}));
  EXPECT_EQ(k.cursor_column(), 3);
  EXPECT_EQ(k.cursor_row(), 4);
}

TEST(console, prompt_leaves_the_cursor_after_it) {
  scripted_terminal term;
  kit k(term);
  k.move_cursor(1, 22);
  // Sixty-five characters from column 1 end at column 65, short of the edge, so the cursor stays
  // in the same row.
  k.write(std::string(65, '-'));
  EXPECT_EQ(k.cursor_column(), 66);
  EXPECT_EQ(k.cursor_row(), 22);
}

TEST(console, line_ends_and_scrolling_at_the_bottom) {
  scripted_terminal term(22);
  kit k(term);
  fill_screen(k.grid(), 0x0F, '.');
  // Two characters from column 79 fill the last cell of the last row. The scroll comes at once,
  // not with the next character, so the text is found in row 21.
  k.move_cursor(79, 22);
  k.write("AB");  // fills the last row: the screen scrolls up one row
  EXPECT_EQ(k.grid().at(79, 21).ch, 'A');
  EXPECT_EQ(k.grid().at(80, 21).ch, 'B');
  EXPECT_EQ(k.grid().at(1, 22), (cell{' ', console_text_attribute, true}));
  EXPECT_EQ(k.cursor_column(), 1);
  EXPECT_EQ(k.cursor_row(), 22);
  k.move_cursor(5, 3);
  // The caret and the C are two ordinary characters; the carriage return goes to column 1 and the
  // line feed to the next row.
  k.write("^C\r\n");
  EXPECT_EQ(k.grid().at(5, 3).ch, '^');
  EXPECT_EQ(k.grid().at(6, 3).ch, 'C');
  EXPECT_EQ(k.cursor_column(), 1);
  EXPECT_EQ(k.cursor_row(), 4);
}

TEST(console, read_key_shows_grid_and_cursor_and_passes_over_mouse_events) {
  scripted_terminal term;
  kit k(term);
  put_text(k.grid(), 1, 1, 0x4F, "hello");
  k.move_cursor(66, 22);
  // Both mouse events come before the key, so read_key must drop them to return the right answer.
  term.push_click(3, 3);
  term.push_mouse({input_event::kind::other_button_press, 0, 3, 3, 0});
  term.push_key(key::down);
  EXPECT_EQ(k.read_key(), key::down);
  // Stops the test here if nothing was shown, since the next line reads through the optional.
  ASSERT_TRUE(term.shown().has_value());
  EXPECT_EQ(term.shown()->cells(), k.grid().cells());
  EXPECT_EQ(term.cursor_column(), 66);
  EXPECT_EQ(term.cursor_row(), 22);
}

TEST(console, read_key_refuses_a_paste_with_one_beep) {
  scripted_terminal term;
  kit k(term);
  std::string long_lines;
  while (long_lines.size() < 20'000) long_lines += "y\r";
  // Three pastes between the terminal's paste markers: a word with a line end, a line end alone,
  // and one of 20,000 bytes. None may leak a character that would pass for an answer.
  term.push_bytes("\x1b[200~yes\r\x1b[201~\x1b[200~\r\x1b[201~\x1b[200~" + long_lines +
                  "\x1b[201~");
  term.push_key(key::backspace);
  EXPECT_EQ(k.read_key(), key::backspace);
  EXPECT_EQ(term.beeps(), 3);
  // An empty queue shows that the pastes were consumed whole, not left for the next read.
  EXPECT_EQ(term.pending(), 0u);
}

// A refused character answers nothing: the key after it is the answer.
TEST(console, read_key_refuses_a_refused_character_with_one_beep_each) {
  scripted_terminal term;
  kit k(term);
  // The first three bytes are one character in UTF-8, the euro sign; 0xFF can begin no character.
  // That makes two refusals, not four.
  term.push_bytes(
      "\xe2\x82\xac\xff"
      "x");
  EXPECT_EQ(k.read_key(), 'x');
  EXPECT_EQ(term.beeps(), 2);
  EXPECT_EQ(term.pending(), 0u);
}

TEST(console, ctrl_break_while_waiting_reaches_the_caller) {
  scripted_terminal term;
  kit k(term);
  term.push_ctrl_break();
  // The break arrives as an exception, not as a key code that a caller could mistake for an
  // answer.
  EXPECT_THROW(k.read_key(), ctrl_break);
}

struct small_window_case {
  int columns;
  int rows;
  const char* line;  // as shown, cut to the window's width
  int column;        // where it starts
  int row;
};

// The grid's first cell gives the colours; the line stands centred on blanks of them.
TEST(small_window, one_line_says_so_centred_and_cut_to_fit) {
  // The line begins at column (columns - length) / 2 + 1 in row (rows + 1) / 2, both rounded down.
  // At 79x22 its 44 characters give 17 + 1 = 18 and row 11. A window narrower than the line shows
  // its beginning from column 1.
  const std::vector<small_window_case> cases{
      {79, 22, "The window is 79x22: it needs at least 80x22", 18, 11},
      {80, 21, "The window is 80x21: it needs at least 80x22", 19, 11},
      {200, 10, "The window is 200x10: it needs at least 80x22", 78, 5},
      {30, 5, "The window is 30x5: it needs a", 1, 3},
      {1, 1, "T", 1, 1},
      {3, 2, "The", 1, 1},
  };
  for (const cell& colours : {cell{' ', 0x1F, false}, cell{' ', 0x07, true}}) {
    for (const small_window_case& c : cases) {
      SCOPED_TRACE(std::to_string(c.columns) + "x" + std::to_string(c.rows));
      scripted_terminal term;
      kit k(term);
      // The rest of the grid has another attribute, so the colours can only have come from the
      // first cell, whose Q must not appear.
      fill_screen(k.grid(), 0x4E, '#');
      k.grid().at(1, 1) = {'Q', colours.attr, colours.console};
      term.push_resize(c.columns, c.rows);
      // Runs once read_key has taken the resize and found nothing more, which is the moment the
      // message is on the screen.
      term.on_empty = [&](scripted_terminal& t) {
        ASSERT_TRUE(t.shown().has_value());
        const screen& shown = *t.shown();
        ASSERT_EQ(shown.columns(), c.columns);
        ASSERT_EQ(shown.rows(), c.rows);
        const std::string line = c.line;
        for (int row = 1; row <= c.rows; ++row)
          for (int column = 1; column <= c.columns; ++column) {
            // Index into the line, negative to its left; the test for i >= 0 must come before it
            // is used as an index.
            const int i = column - c.column;
            const bool on_line = row == c.row && i >= 0 && i < static_cast<int>(line.size());
            const cell want{
                static_cast<std::uint8_t>(on_line ? line[static_cast<std::size_t>(i)] : ' '),
                colours.attr, colours.console};
            ASSERT_EQ(shown.at(column, row), want) << column << "," << row;
          }
        EXPECT_EQ(t.cursor_row(), c.row);
        // Only a window that is large enough lets read_key go on to the z.
        t.push_resize(80, 25);
        t.on_empty = [](scripted_terminal& u) { u.push_key('z'); };
      };
      EXPECT_EQ(k.read_key(), 'z');
    }
  }
}

TEST(small_window, takes_no_event_and_shows_the_whole_grid_when_large_again) {
  scripted_terminal term;
  kit k(term);
  put_text(k.grid(), 1, 1, 0x4F, "hello");
  k.move_cursor(66, 22);
  const screen before = k.grid();
  // One row too few. The keys, the click and the paste that follow must vanish without a beep,
  // although a paste in a large window is refused with one.
  term.push_resize(80, 21);
  term.push_key(key::enter);
  term.push_keys("yx");
  term.push_click(3, 3);
  term.push_paste("yes");
  term.push_resize(60, 30);  // wider is not enough while too narrow
  term.push_key(key::esc);
  term.push_resize(81, 22);
  term.push_key('a');
  EXPECT_EQ(k.read_key(), 'a');
  EXPECT_EQ(term.pending(), 0u);
  EXPECT_EQ(term.beeps(), 0) << "nothing refused aloud: nothing was taken";
  ASSERT_TRUE(term.shown().has_value());
  EXPECT_EQ(term.shown()->cells(), before.cells());
  EXPECT_EQ(term.cursor_column(), 66);
  EXPECT_EQ(term.cursor_row(), 22);
  // The message went to the terminal only; the grid was never drawn over.
  EXPECT_TRUE(k.grid().cells() == before.cells());
}

TEST(small_window, ctrl_break_still_reaches_the_caller_and_a_pause_shows_the_line) {
  scripted_terminal term;
  kit k(term);
  term.push_resize(40, 10);
  term.push_key('a');
  term.push_ctrl_break();
  EXPECT_THROW(k.read_key(), ctrl_break);
  // A pause must not put the grid back while the window is still too small.
  k.pause(std::chrono::milliseconds(100));
  ASSERT_TRUE(term.shown().has_value());
  EXPECT_EQ(term.shown()->columns(), 40);
  EXPECT_EQ(term.shown()->rows(), 10);
  std::string row;
  for (int column = 1; column <= 40; ++column)
    row += static_cast<char>(term.shown()->at(column, 5).ch);
  EXPECT_EQ(row, "The window is 40x10: it needs at least 8");
}

TEST(kit, the_cursor_shape_goes_out_at_the_next_wait_and_only_when_it_changes) {
  scripted_terminal term;
  kit k(term);
  // Setting the shape sends nothing yet. The first read sends it, the second finds it unchanged,
  // and the third sends the new one: two entries for three reads.
  k.set_cursor_shape(cursor_shape::insert);
  term.push_keys("abc");
  k.read_key();
  k.read_key();
  k.set_cursor_shape(cursor_shape::overwrite);
  k.read_key();
  EXPECT_EQ(term.shapes(),
            (std::vector<cursor_shape>{cursor_shape::insert, cursor_shape::overwrite}));
}

TEST(kit, pause_shows_the_grid_then_waits_on_the_terminal_clock) {
  scripted_terminal term;
  kit k(term);
  put_text(k.grid(), 2, 2, 0x4F, "x");
  k.pause(std::chrono::milliseconds(100));
  ASSERT_TRUE(term.shown().has_value());
  EXPECT_EQ(term.shown()->at(2, 2), (cell{'x', 0x4F, false}));
  EXPECT_EQ(term.pauses_ms(), std::vector<long long>{100});
  // The time passes on the scripted clock, which moves from 0 to exactly the length of the pause.
  EXPECT_EQ(term.now_ms(), 100);
}

TEST(scripted_terminal, running_out_of_events_fails_loudly_unless_the_test_refills) {
  scripted_terminal term;
  // Without a handler an empty queue throws, so a test that scripts too little fails instead of
  // hanging.
  EXPECT_THROW(term.next_event(), std::logic_error);
  int calls = 0;
  term.on_empty = [&calls](scripted_terminal& t) {
    ++calls;
    t.push_key('z');
  };
  EXPECT_EQ(term.next_event().key, 'z');
  EXPECT_EQ(calls, 1);
}

TEST(scripted_terminal, events_advance_the_clock_and_carry_its_time) {
  scripted_terminal term;
  term.push_key('a', 30);
  term.push_double_click(4, 5);
  EXPECT_EQ(term.next_event().time_ms, 30);
  std::vector<input_event> clicks;
  // A double click is four events, with 200 ms between its presses, well inside the tracker's 450.
  for (int i = 0; i < 4; ++i) clicks.push_back(term.next_event());
  EXPECT_EQ(clicks[0].type, input_event::kind::mouse_press);
  EXPECT_EQ(clicks[1].type, input_event::kind::mouse_release);
  EXPECT_EQ(clicks[2].type, input_event::kind::mouse_press);
  EXPECT_EQ(clicks[3].type, input_event::kind::mouse_release);
  EXPECT_EQ(clicks[2].time_ms - clicks[0].time_ms, 200);
  EXPECT_EQ(clicks[0].column, 4);
  EXPECT_EQ(clicks[0].row, 5);
}

struct press {
  int column, row;
  long long time_ms;
  bool doubled;
};

TEST(click_tracker, second_press_on_the_same_cell_within_450_ms) {
  // One tracker takes the presses in order, so a result depends on the rows before it. The limit
  // is inclusive: 1450 - 1000 = 450 still pairs, 1951 - 1500 = 451 does not. The last two share
  // cell and time and pair at a distance of 0 ms.
  const std::vector<press> presses{
      {10, 5, 1000, false}, {10, 5, 1450, true},  // within 450 ms
      {10, 5, 1500, false},                       // after a double click a press starts anew
      {10, 5, 1951, false},                       // 451 ms later: too slow
      {11, 5, 2000, false},                       // another cell
      {11, 6, 2100, false},                       // another row
      {11, 6, 2100, true},
  };
  click_tracker tracker;
  for (std::size_t i = 0; i < presses.size(); ++i) {
    const press& p = presses[i];
    EXPECT_EQ(tracker.press(p.column, p.row, p.time_ms), p.doubled) << "press " << i;
  }
}

}  // namespace
}  // namespace quintavo
