// SPDX-License-Identifier: GPL-3.0-or-later
#include "screen/notice_window.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "allocation_failure.h"
#include "picture.h"
#include "screen/fatal.h"
#include "screen/kit.h"
#include "support/terminal_scripted.h"

namespace quintavo {
namespace {

using testing::paint;

// Shows the out-of-range notice over a drawn edit screen and checks how it looks, closes, moves
// and puts back what it covered. Expected pictures are pairs of lines, characters and then
// attribute letters, painted over a copy of the screen before. show_notice returns only when the
// notice is closed, so a test queues its events first, or supplies them in on_empty, which also
// inspects the open notice. notice_run bundles terminal, kit and saved screen for most of the
// tests; the remaining ones build their own for other sizes and colours.
const std::string title = " Invalid Input! ";
// The empty third text takes a row of its own in the notice.
const std::vector<std::string> range_texts{" The number you entered is out of range. ",
                                           " Enter a number in the following range: ", "",
                                           "0 - 10"};

// Repeats a whole piece, not a byte: a frame character such as ═ is three bytes in UTF-8, which
// the count constructor of std::string cannot repeat.
std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// Reads characters only, without their attributes. The stretch must lie within the row.
std::string text_at(const screen& s, int column, int row, int count) {
  std::string out;
  for (int c = column; c < column + count; ++c) out += static_cast<char>(s.at(c, row).ch);
  return out;
}

// The edit screen under the level field's notice, with a stretch of console text that the
// shadow falls on.
void draw_edit_screen(screen& s) {
  // The filling has to come first, because the box and the texts are drawn over it.
  fill_screen(s, 15, 32);
  draw_titled_box(s, 15, 3, 65, 11, 0x4C, 0x4F, 0x4E, 2, " Quintavo ");
  put_text(s, 19, 5, 0x4F, "Enter the User Level");
  // The refused number in the field; the tests put the cursor at column 42, just behind its two
  // digits.
  put_text(s, 40, 5, 0x1F, "11");
  put_chars(s, 19, 7, "Filename : MENU.EXE" + std::string(12, ' '));
  put_chars(s, 18, 13, "Levels :");
  put_console_text(s, 60, 14, "console");
  put_chars(s, 22, 15, "0  : Not Executable");
  put_chars(s, 20, 16, "1-9  : User Levels");
  put_chars(s, 21, 17, "10  : Only Rem-Sysop can Execute Prg");
}

// Columns 15 to 65, rows 7 to 17, while the notice is up: characters, then attributes.
std::vector<std::string> notice_rows(bool colour) {
  // The interior is 42 cells wide, between frame columns 18 and 61.
  const std::string e(42, ' ');
  // The shadow leaves characters alone: the "nsol" of "console" at the right and the whole last
  // row still show the edit screen's text.
  std::vector<std::string> rows = {
      "║  ╔═[■]" + repeat("═", 9) + " Invalid Input! " + repeat("═", 13) + "╗   ║",
      "║  ║" + e + "║   ║",
      "║  ║  The number you entered is out of range. ║   ║",
      "║  ║  Enter a number in the following range:  ║   ║",
      "╚══║" + e + "║═══╝",
      "   ║ 0 - 10" + std::string(35, ' ') + "║    ",
      "   ║" + e + "║    ",
      "   ║" + std::string(17, ' ') + "  OK  ▄" + std::string(18, ' ') + "║nsol",
      "   ║" + std::string(18, ' ') + repeat("▀", 6) + std::string(18, ' ') + "║    ",
      "   ╚" + repeat("═", 42) + "╝    ",
      "      10  : Only Rem-Sysop can Execute Prg         ",
  };
  // In colour the parts have letters of their own; in monochrome frame, title, interior and close
  // square share one.
  const char frame = colour ? 'r' : 'm';
  const char title_letter = colour ? 'y' : 'm';
  const char interior = colour ? 'w' : 'm';
  const char square = colour ? 'c' : 'm';
  const std::string button = colour ? "GGgGGG" : "FFFFFF";
  const char half = colour ? 'k' : 'd';
  const std::string in(42, interior);
  const std::string f(1, frame);
  // A line here has to cover the same 51 columns as its characters above. The shadow is two
  // columns wide at the right, begins one row below the top, and ends in a row of its own under
  // the frame, shifted two columns: 20 to 63.
  std::vector<std::string> attributes = {
      "ryy" + f + f + f + square + f + std::string(9, frame) + std::string(16, title_letter) +
          std::string(13, frame) + f + "yyyr",
      "ryy" + f + in + f + "ssyr",
      "ryy" + f + in + f + "ssyr",
      "ryy" + f + in + f + "ssyr",
      "rrr" + f + in + f + "ssrr",
      "FFF" + f + in + f + "ssFF",
      "FFF" + f + in + f + "ssFF",
      "FFF" + f + std::string(17, interior) + button + half + std::string(18, interior) + f +
          "ss..",
      "FFF" + f + std::string(18, interior) + std::string(6, half) + std::string(18, interior) + f +
          "ssFF",
      "FFF" + std::string(44, frame) + "ssFF",
      "FFFFF" + std::string(44, 's') + "FF",
  };
  std::vector<std::string> out;
  // Puts a row's attributes directly after its characters, the pairing that paint_rows takes
  // apart.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    out.push_back(rows[i]);
    out.push_back(attributes[i]);
  }
  return out;
}

// Two lines make one screen row, hence i / 2. The bound i + 1 keeps a line without its partner
// from being read.
void paint_rows(screen& s, int column, int row, const std::vector<std::string>& lines) {
  for (std::size_t i = 0; i + 1 < lines.size(); i += 2)
    paint(s, column, row + static_cast<int>(i / 2), {lines[i], lines[i + 1]});
}

// Prints only its name, which is enough to tell the two colour sets apart.
struct set_case {
  friend std::ostream& operator<<(std::ostream& out, const set_case& c) { return out << c.name; }
  const char* name;
  bool colour;
  std::string plain_button;  // the attribute letters of the button as it closes
};

class notice_sets : public ::testing::TestWithParam<set_case> {};

TEST_P(notice_sets, before_during_and_after) {
  const set_case& c = GetParam();
  scripted_terminal term(25, c.colour);
  kit k(term);
  draw_edit_screen(k.grid());
  // Cursor and shape get values of their own, so the checks at the end can tell restored ones from
  // defaults.
  k.move_cursor(42, 5);
  k.set_cursor_shape(cursor_shape::insert);
  // A copy taken before the notice opens. It is both the base of the expected picture and the
  // measure of the restoration.
  const screen before = k.grid();

  screen during = before;
  paint_rows(during, 15, 7, notice_rows(c.colour));
  int waits = 0;
  // Called when the notice is waiting and the queue is empty, so grid and terminal both hold the
  // open notice.
  term.on_empty = [&](scripted_terminal& t) {
    ++waits;
    EXPECT_EQ(snapshot(k.grid(), 1, 25), snapshot(during, 1, 25));
    ASSERT_TRUE(t.shown().has_value());
    // Grid and terminal are compared apart, because drawing into the grid alone would show the
    // user nothing.
    EXPECT_EQ(t.shown()->cells(), k.grid().cells());
    EXPECT_EQ(t.cursor_column(), 38) << "the cursor stands on the O";
    EXPECT_EQ(t.cursor_row(), 14);
    EXPECT_EQ(t.shape(), cursor_shape::insert);
    // Without this key the notice would have nothing to close it.
    t.push_key(key::enter);
  };
  show_notice(k, title, range_texts);
  // A single wait shows that the one Enter closed the notice and nothing more was asked for.
  EXPECT_EQ(waits, 1);

  // The button is drawn once more in its plain colours for the 100 ms pause.
  screen closing = during;
  // Only the six cells of the button differ from the open notice; the terminal still holds this
  // picture because nothing is shown after the pause.
  paint(closing, 36, 14, {"  OK  ", c.plain_button});
  ASSERT_TRUE(term.shown().has_value());
  EXPECT_EQ(snapshot(*term.shown(), 1, 25), snapshot(closing, 1, 25));
  EXPECT_EQ(term.pauses_ms(), std::vector<long long>{100});

  // The snapshot gives a readable difference when it fails; the next line compares the cells
  // themselves.
  EXPECT_EQ(snapshot(k.grid(), 1, 25), snapshot(before, 1, 25));
  EXPECT_TRUE(k.grid().cells() == before.cells()) << "byte-for-byte restore";
  EXPECT_EQ(k.cursor_column(), 42);
  EXPECT_EQ(k.cursor_row(), 5);
  EXPECT_EQ(k.shape(), cursor_shape::insert);
  EXPECT_EQ(term.beeps(), 0);
}

INSTANTIATE_TEST_SUITE_P(sets, notice_sets,
                         ::testing::Values(set_case{"colour", true, "nngnnn"},
                                           set_case{"monochrome", false, "ssFsss"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The edit screen with the cursor in the level field, and a notice run over it.
struct notice_run {
  // The kit is built on the terminal, so term must stay declared before k: members are initialised
  // in the order of their declaration.
  explicit notice_run(bool colour = true) : term(25, colour), k(term) {
    draw_edit_screen(k.grid());
    k.move_cursor(42, 5);
    before = k.grid();
  }

  // `while_open` is called each time the notice waits with nothing scripted, and scripts
  // what comes next.
  void run(std::function<void(scripted_terminal&)> while_open = {}) {
    // The handler keeps a pointer to this object, so a notice_run must stay where it is while its
    // terminal can still call it. If while_open is empty, the queued events have to close the
    // notice by themselves.
    term.on_empty = [this, while_open](scripted_terminal& t) {
      ++waits;
      if (while_open) while_open(t);
    };
    show_notice(k, title, range_texts);
  }

  // The cursor position repeats the one set in the constructor; change them together.
  bool restored() const {
    return k.grid().cells() == before.cells() && k.cursor_column() == 42 && k.cursor_row() == 5;
  }

  scripted_terminal term;
  kit k;
  // The size only serves until the constructor copies the drawn grid over it.
  screen before{25};
  // Counts the times the queue ran empty, so 0 means that the scripted events alone closed the
  // notice.
  int waits = 0;
};

TEST(notice, enter_o_and_esc_close_other_keys_leave_it_waiting) {
  struct closing_key {
    int code;
    bool closes;
  };
  // The letter works in either case, while K, the button's other letter, does not.
  for (const closing_key& c : std::vector<closing_key>{{key::enter, true},
                                                       {'O', true},
                                                       {'o', true},
                                                       {key::esc, true},
                                                       {'K', false},
                                                       {' ', false},
                                                       {key::f1, false},
                                                       {key::up, false},
                                                       {key::home | key::shift_pad, false}}) {
    notice_run n;
    n.term.push_key(c.code);
    // The Enter given here closes the notice when the key under test did not, so one wait means
    // the key was ignored.
    n.run([](scripted_terminal& t) { t.push_key(key::enter); });
    EXPECT_EQ(n.waits, c.closes ? 0 : 1) << "key " << c.code;
    // The pause comes for both kinds of key, since in the end each notice is closed by one that
    // works.
    EXPECT_EQ(n.term.pauses_ms(), std::vector<long long>{100}) << "key " << c.code;
    EXPECT_TRUE(n.restored()) << "key " << c.code;
  }
}

TEST(notice, a_paste_is_ignored_with_one_beep) {
  // Pasted line ends and the letter O are text, never the closing key, however long it is.
  std::string long_lines;
  while (long_lines.size() < 20'000) long_lines += "OK\r";
  // Four pastes: the letter with a line end, several line ends with an escape inside, an empty
  // one, and one of more than 20,000 bytes. Each costs one beep, the empty one included.
  for (const std::string& bytes :
       {std::string("\x1b[200~O\r\x1b[201~"), std::string("\x1b[200~ok\rOK\r\n\x1b\x1b[201~"),
        std::string("\x1b[200~\x1b[201~"), "\x1b[200~" + long_lines + "\x1b[201~"}) {
    notice_run n;
    n.term.push_bytes(bytes);
    n.run([](scripted_terminal& t) { t.push_key(key::enter); });
    EXPECT_EQ(n.waits, 1);
    EXPECT_EQ(n.term.beeps(), 1);
    EXPECT_TRUE(n.restored());
  }
}

// A refused character (one CP437 lacks, bytes that are no character) is no closing key.
TEST(notice, a_refused_character_is_ignored_with_its_beep) {
  // The euro sign in UTF-8, a byte that can begin no character, and a lead byte whose second byte
  // never comes.
  for (const std::string_view bytes : {"\xe2\x82\xac", "\xff", "\xc3"}) {
    notice_run n;
    n.term.push_bytes(bytes);
    n.run([](scripted_terminal& t) { t.push_key(key::enter); });
    EXPECT_EQ(n.waits, 1) << bytes;
    EXPECT_EQ(n.term.beeps(), 1) << bytes;
    EXPECT_TRUE(n.restored()) << bytes;
  }
}

TEST(notice, a_paste_while_moving_is_ignored_with_one_beep) {
  notice_run n;
  // Starts the move, in which the line end inside the paste would count as Enter if it were taken
  // for a key.
  n.term.push_key(key::ctrl_f5);
  n.term.push_bytes("\x1b[200~\r\x1b[201~");
  n.term.push_key(key::down);  // still moving: the paste did not end the move
  // The first Enter ends the move and the second closes the notice. Had the paste ended the move,
  // the first would have closed it and left the second unread.
  n.term.push_key(key::enter);
  n.term.push_key(key::enter);
  n.run();
  // No wait means that the scripted keys were just enough.
  EXPECT_EQ(n.waits, 0);
  EXPECT_EQ(n.term.beeps(), 1);
  EXPECT_TRUE(n.restored());
}

TEST(notice, a_click_on_the_button_closes_it_like_a_key) {
  // The first cell of the button, its letter O, and its last cell.
  for (int column : {36, 38, 41}) {
    notice_run n;
    n.term.push_click(column, 14);
    n.run();
    ASSERT_TRUE(n.term.shown().has_value());
    // What was shown last is the picture of the pause: the notice still stands, with its button in
    // the plain colours.
    EXPECT_EQ(n.term.shown()->at(38, 14), (cell{'O', 0x2E, false})) << column;
    EXPECT_EQ(n.term.shown()->at(37, 14), (cell{' ', 0x20, false})) << column;
    EXPECT_EQ(n.term.pauses_ms(), std::vector<long long>{100});
    EXPECT_TRUE(n.restored());
  }
}

TEST(notice, clicks_elsewhere_leave_it_waiting) {
  // Interior, the button's half-block shadow, the close mark's brackets, the window's shadow.
  for (auto [column, row] :
       std::vector<std::pair<int, int>>{{30, 10}, {42, 14}, {35, 14}, {20, 7}, {22, 7}, {62, 10}}) {
    notice_run n;
    // Columns 20 and 22 are the brackets beside the close square at 21, and 35 and 42 lie directly
    // beside the button, so the edges of both targets are tested.
    n.term.push_click(column, row);
    n.run([](scripted_terminal& t) { t.push_key(key::enter); });
    EXPECT_EQ(n.waits, 1) << column << "," << row;
    EXPECT_TRUE(n.restored());
  }
}

TEST(notice, other_mouse_buttons_leave_it_waiting_wherever_they_click) {
  // The button, the close square, the top frame row.
  for (auto [column, row] : std::vector<std::pair<int, int>>{{38, 14}, {21, 7}, {30, 7}}) {
    notice_run n;
    // On the top frame row a left press would start a drag; the movement after this one must not
    // carry the notice along.
    n.term.push_mouse({input_event::kind::other_button_press, 0, column, row, 0});
    n.term.push_mouse({input_event::kind::mouse_move, 0, column + 5, row + 3, 0}, 20);
    n.run([](scripted_terminal& t) { t.push_key(key::enter); });
    EXPECT_EQ(n.waits, 1) << column << "," << row;
    EXPECT_EQ(n.term.pauses_ms(), std::vector<long long>{100});
    EXPECT_TRUE(n.restored());
  }
}

TEST(notice, a_click_on_the_close_square_removes_it_at_once_then_pauses) {
  notice_run n;
  n.term.push_click(21, 7);
  n.run();
  ASSERT_TRUE(n.term.shown().has_value());
  // Unlike the button, the close square takes the notice away before the pause, so the old screen
  // is already back while it lasts.
  EXPECT_TRUE(n.term.shown()->cells() == n.before.cells())
      << "shown during the pause: the screen as before";
  EXPECT_EQ(n.term.pauses_ms(), std::vector<long long>{100});
  EXPECT_TRUE(n.restored());
}

TEST(notice, ctrl_f5_and_arrows_move_it_and_enter_ends_the_move) {
  notice_run n;
  // Two steps right and one down take the frame from 18,7 to 20,8 and its lower right corner from
  // 61,16 to 63,17.
  n.term.push_key(key::ctrl_f5);
  n.term.push_key(key::right);
  n.term.push_key(key::right);
  n.term.push_key(key::down);
  n.term.push_key(key::enter);  // ends the move only
  // Reaching this handler at all shows that Enter ended only the move: the notice is still open
  // and waits again.
  n.run([&n](scripted_terminal& t) {
    const screen& g = n.k.grid();
    EXPECT_EQ(g.at(20, 8), (cell{201, 0x4C, false}));
    EXPECT_EQ(g.at(63, 17), (cell{188, 0x4C, false}));
    // The title started at column 32 and has moved by the same two columns.
    EXPECT_EQ(text_at(g, 34, 8, 16), title);
    EXPECT_EQ(text_at(g, 21, 10, 42), "  The number you entered is out of range. ");
    EXPECT_EQ(g.at(18, 7), n.before.at(18, 7)) << "the old place is put back";
    EXPECT_EQ(g.at(19, 16), n.before.at(19, 16));
    EXPECT_EQ(g.at(64, 9).attr, 0x07) << "the shadow moved along";
    EXPECT_EQ(g.at(22, 18).attr, 0x07);
    // The cursor belongs to the button and moves with it, from 38,14 to 40,15.
    EXPECT_EQ(t.cursor_column(), 40);
    EXPECT_EQ(t.cursor_row(), 15);
    t.push_key(key::enter);
  });
  EXPECT_EQ(n.waits, 1);
  EXPECT_TRUE(n.restored());
}

TEST(notice, moving_keeps_the_frame_on_the_screen) {
  notice_run n;
  n.term.push_key(key::ctrl_f5);
  // Only 6 of the 12 steps up and 19 of the 30 to the right have room. The frame stops at row 1
  // and at columns 37 to 80, and the further keys do nothing.
  for (int i = 0; i < 12; ++i) n.term.push_key(key::up);
  for (int i = 0; i < 30; ++i) n.term.push_key(key::right);
  n.term.push_key(key::esc);  // ends the move only
  n.run([&n](scripted_terminal& t) {
    const screen& g = n.k.grid();
    EXPECT_EQ(g.at(37, 1).ch, 201);
    EXPECT_EQ(g.at(80, 1).ch, 187);
    EXPECT_EQ(g.at(80, 10).ch, 188);
    t.push_key(key::enter);
  });
  EXPECT_EQ(n.waits, 1);
  EXPECT_TRUE(n.restored());
}

TEST(notice, dragging_by_the_top_frame_row) {
  notice_run n;
  // The frame follows the pointer by its distance from this press. The release at 31,5 still
  // counts: 6 right and 2 up take the corner from 18,7 to 24,5.
  n.term.push_mouse({input_event::kind::mouse_press, 0, 25, 7, 0});
  n.term.push_mouse({input_event::kind::mouse_move, 0, 30, 4, 0}, 20);
  n.term.push_mouse({input_event::kind::mouse_release, 0, 31, 5, 0}, 20);
  n.term.push_mouse({input_event::kind::mouse_move, 0, 5, 5, 0},
                    20);  // released: no longer follows
  n.run([&n](scripted_terminal& t) {
    const screen& g = n.k.grid();
    EXPECT_EQ(g.at(24, 5), (cell{201, 0x4C, false}));
    EXPECT_EQ(g.at(67, 14), (cell{188, 0x4C, false}));
    // A cell that the notice left is back as before, although the notice is still open.
    EXPECT_EQ(g.at(18, 7), n.before.at(18, 7));
    EXPECT_EQ(t.cursor_column(), 44);
    EXPECT_EQ(t.cursor_row(), 12);
    t.push_key(key::enter);
  });
  EXPECT_TRUE(n.restored());
}

TEST(notice, dragging_is_clamped_to_the_screen_and_not_started_on_the_close_mark) {
  notice_run n;
  n.term.push_mouse({input_event::kind::mouse_press, 0, 20, 7, 0});  // "[": no drag
  n.term.push_mouse({input_event::kind::mouse_move, 0, 40, 12, 0}, 20);
  n.term.push_mouse({input_event::kind::mouse_release, 0, 40, 12, 0}, 20);
  // The corner of the frame is a valid handle. From here the pointer asks for 19 right and 23
  // down; 19 just reaches column 80, but only 9 rows are left below.
  n.term.push_mouse({input_event::kind::mouse_press, 0, 61, 7, 0}, 1000);  // the top-right corner
  n.term.push_mouse({input_event::kind::mouse_move, 0, 80, 30, 0}, 20);
  n.term.push_mouse({input_event::kind::mouse_release, 0, 80, 30, 0}, 20);
  n.run([&n](scripted_terminal& t) {
    const screen& g = n.k.grid();
    EXPECT_EQ(g.at(37, 16).ch, 201);
    // The bottom frame row stands on row 25; the shadow may fall off the screen, the frame may
    // not.
    EXPECT_EQ(g.at(80, 25).ch, 188);
    t.push_key(key::enter);
  });
  EXPECT_TRUE(n.restored());
}

TEST(notice, no_memory_for_the_cells_under_it_is_a_fatal_kit_error) {
  notice_run n;
  // Queued so that the end of the test can show it unread: the error comes before the notice waits
  // for input.
  n.term.push_key(key::enter);
  // 44 by 10 cells and the shadow: the rectangle two columns wider and one row taller.
  testing::fail_next_allocation_of(46 * 11 * sizeof(cell));
  try {
    n.run();
    // Reached only if the notice opened after all, which the test must not pass over.
    ADD_FAILURE() << "no error";
  } catch (const screen_kit_error& e) {
    EXPECT_STREQ(e.what(), "Not enough memory to create window");
  }
  // The failure is armed for one exact size, so this shows that an allocation of that size was
  // really asked for.
  EXPECT_FALSE(testing::allocation_failure_pending());
  EXPECT_TRUE(n.k.grid().cells() == n.before.cells()) << "nothing drawn";
  EXPECT_EQ(n.term.pending(), 1u);
}

TEST(notice, no_memory_while_moving_leaves_it_in_place_with_a_warning) {
  notice_run n;
  n.term.push_key(key::ctrl_f5);
  n.run([&n](scripted_terminal& t) {
    // The first wait comes in the middle of the move, when the notice is already open; only now is
    // the failure armed, so that it hits the step and not the opening.
    if (n.waits == 1) {
      testing::fail_next_allocation_of(46 * 11 * sizeof(cell));
      t.push_key(key::right);
    } else {
      EXPECT_FALSE(testing::allocation_failure_pending());
      EXPECT_EQ(n.k.grid().at(18, 7).ch, 201) << "still in place";
      // A step that fails gives two beeps and no exception, and the move goes on.
      EXPECT_EQ(t.beeps(), 2);
      // One Enter for the move, which is still running, and one for the notice.
      t.push_key(key::enter);
      t.push_key(key::enter);
    }
  });
  EXPECT_TRUE(n.restored());
}

struct geometry_case {
  friend std::ostream& operator<<(std::ostream& out, const geometry_case& c) {
    return out << c.name;
  }
  const char* name;
  int rows;
  std::string title;
  std::vector<std::string> texts;
  // Frame corners in cells counted from 1. The button column is its left edge, with the letter O
  // two cells further on.
  int left, top, right, bottom, button_column;
};

class notice_geometry : public ::testing::TestWithParam<geometry_case> {};

TEST_P(notice_geometry, centred_on_the_screen) {
  const geometry_case& c = GetParam();
  scripted_terminal term(c.rows);
  kit k(term);
  fill_screen(k.grid(), 0x0F, ' ');
  term.on_empty = [&](scripted_terminal& t) {
    const screen& g = k.grid();
    EXPECT_EQ(g.at(c.left, c.top).ch, 201);
    EXPECT_EQ(g.at(c.right, c.top).ch, 187);
    EXPECT_EQ(g.at(c.left, c.bottom).ch, 200);
    EXPECT_EQ(g.at(c.right, c.bottom).ch, 188);
    // The shadow falls only to the right and below, so the cell left of the frame keeps its
    // attribute.
    EXPECT_EQ(g.at(c.left - 1, c.top).attr, 0x0F);
    // The shadow begins one row below the top of the frame, hence top + 1.
    EXPECT_EQ(g.at(c.right + 1, c.top + 1).attr, 0x07);
    EXPECT_EQ(g.at(c.button_column + 2, c.bottom - 2), (cell{'O', 0x2E, false}));
    EXPECT_EQ(g.at(c.left + 3, c.top).ch, 254);
    EXPECT_EQ(t.cursor_column(), c.button_column + 2);
    t.push_key(key::enter);
  };
  show_notice(k, c.title, c.texts);
}

// The frame stands at half the free space, rounded down: 10 rows on 25 give (25 - 10) / 2 = 7, on
// 600 give 295, and 44 columns on 80 give 18.
INSTANTIATE_TEST_SUITE_P(
    cases, notice_geometry,
    ::testing::Values(
        geometry_case{"level_notice_25_rows", 25, title, range_texts, 18, 7, 61, 16, 36},
        geometry_case{"level_notice_43_rows", 43, title, range_texts, 18, 16, 61, 25, 36},
        geometry_case{"level_notice_50_rows", 50, title, range_texts, 18, 20, 61, 29, 36},
        geometry_case{"level_notice_600_rows", 600, title, range_texts, 18, 295, 61, 304, 36},
        geometry_case{"title_sets_the_width", 25, " T ", {"ab"}, 32, 9, 46, 15, 35}),
    [](const auto& info) { return std::string(info.param.name); });

// Moved to the bottom right corner, on a screen of 25 rows and on one taller than a byte counts.
TEST(notice, the_shadow_leaves_out_cells_beyond_the_screen) {
  for (const int rows : {25, 300}) {
    SCOPED_TRACE(rows);
    scripted_terminal term(rows);
    kit k(term);
    fill_screen(k.grid(), 0x0F, ' ');
    term.push_key(key::ctrl_f5);
    // More steps than there is room for, to the right and then down, so the notice ends in the
    // corner on either screen.
    for (int i = 0; i < 30; ++i) term.push_key(key::right);
    for (int i = 0; i < rows; ++i) term.push_key(key::down);
    term.push_key(key::enter);
    term.on_empty = [&](scripted_terminal& t) {
      const screen& g = k.grid();
      // The frame is ten rows high, so its top stands nine above the last row.
      EXPECT_EQ(g.at(37, rows - 9), (cell{201, 0x4C, false}));
      EXPECT_EQ(g.at(80, rows - 9), (cell{187, 0x4C, false}));
      EXPECT_EQ(g.at(37, rows), (cell{200, 0x4C, false}));
      EXPECT_EQ(g.at(80, rows), (cell{188, 0x4C, false}));
      // A shadow column that ran over the right edge could come out at the left side of a later
      // row; this cell and the interior one after it are looked at for strayed attributes.
      EXPECT_EQ(g.at(36, rows - 8), (cell{' ', 0x0F, false}));
      EXPECT_EQ(g.at(39, rows - 8).attr, 0x4F);
      EXPECT_EQ(text_at(g, 57, rows - 2, 2), "OK");
      // The terminal has to hold the same cells as the grid with the notice at the very edge.
      ASSERT_TRUE(t.shown().has_value());
      EXPECT_EQ(t.shown()->cells(), g.cells());
      t.push_key(key::enter);
    };
    const screen before = k.grid();
    show_notice(k, title, range_texts);
    EXPECT_TRUE(k.grid().cells() == before.cells());
    // The grid is restored when show_notice returns, but the terminal gets it only at the next
    // wait; this key provides one.
    term.push_key('x');
    EXPECT_EQ(k.read_key(), 'x');
    EXPECT_EQ(term.shown()->cells(), before.cells()) << "nothing of it stays at the next wait";
  }
}

}  // namespace
}  // namespace quintavo
