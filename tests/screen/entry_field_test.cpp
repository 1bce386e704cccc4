// SPDX-License-Identifier: GPL-3.0-or-later
#include "screen/entry_field.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "picture.h"
#include "screen/kit.h"
#include "support/terminal_scripted.h"

namespace quintavo {
namespace {

using testing::paint;

// The message is 47 characters plus 12 blanks, 59 in all, written from column 1 of row 22. Tests
// compare its whole length, so the trailing blanks count as part of what must appear there.
const std::string level_message =
    "Enter the User Level needed to Execute MENU.EXE" + std::string(12, ' ');
const std::string comment_message = "Enter the Comment for MENU.EXE" + std::string(20, ' ');
// Five characters more than the 20 cells of the comment field, so a test can scroll the view:
// cells show 1 to 20 at first and 6 to 25 after End.
const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXY";  // 25 characters

// Reads the characters of a run of cells and drops their attributes, so colours need a check of
// their own. Columns and rows count from 1, and the bytes are CP437 codes as held in the grid.
std::string chars_at(const screen& s, int column, int row, int count) {
  std::string out;
  for (int c = column; c < column + count; ++c) out += static_cast<char>(s.at(c, row).ch);
  return out;
}

// Byte 0xFA (250) is what a field draws in the cells its text does not fill. A 20-cell field
// holding "hi" therefore reads "hi" + pads(18).
std::string pads(int count) { return std::string(static_cast<std::size_t>(count), '\xFA'); }

// The edit screen as the editor leaves it before its fields are entered.
class edit_screen {
 public:
  explicit edit_screen(bool colour = true) : term_(25, colour), k_(term_) {
    fill_screen(k_.grid(), 15, 32);
    draw_titled_box(k_.grid(), 15, 3, 65, 11, 0x4C, 0x4F, 0x4E, 2, " Quintavo ");
  }

  // The field takes cells 40 and 41 of row 5. The range 0 to 10 matters to many cases: it makes
  // "11" fail on Enter, refuses a minus sign as it is typed, and lets an empty text pass as 0.
  // Tests queue their keys on the terminal before calling activate(), which then reads them until
  // Esc, a passing Enter or a double click ends the entry.
  number_field level(std::int32_t value) {
    number_field f = create_number_field(k_, 40, 5, 2);
    f.set_range(0, 10);
    f.set_value(value);
    f.set_label("Enter the User Level");
    f.set_message(1, 22, level_message);
    f.set_options(field_option::replace_on_first_key);
    return f;
  }

  // Shows 20 cells, columns 40 to 59 of row 6, and accepts typing up to 60 characters, so the text
  // can be longer than its view.
  text_field comment(const std::string& value) {
    text_field f = create_text_field(k_, 40, 6, 20, 60);
    f.set_label("Enter Comment");
    f.set_value(value);
    f.set_options(field_option::replace_on_first_key);
    f.set_message(1, 22, comment_message);
    // Parks the cursor far from the field, so a cursor found in row 6 afterwards was put there by
    // activate() and not by the set-up.
    k_.move_cursor(1, 1);
    return f;
  }

  void push_repeated(int key, int times) {
    for (int i = 0; i < times; ++i) term_.push_key(key);
  }

  // Must stay declared before k_: members are initialised in declaration order, and k_ is
  // constructed from term_.
  scripted_terminal term_;
  kit k_;
};

// GoogleTest builds a new fixture object for each test, so every test starts with its own
// terminal, an empty key queue and a freshly drawn box.
class field_test : public ::testing::Test, public edit_screen {};

TEST_F(field_test, level_field_being_entered_look_message_and_cursor) {
  auto f = level(1);
  // Esc ends the entry without the range check and leaves the field in its being-entered look,
  // which is what the picture below captures.
  term_.push_key(key::esc);
  f.activate();

  screen expected(25);
  fill_screen(expected, 15, 32);
  draw_titled_box(expected, 15, 3, 65, 11, 0x4C, 0x4F, 0x4E, 2, " Quintavo ");
  // The label has 20 characters and ends two columns left of the field: it fills columns 19 to 38,
  // column 39 stays blank and the field starts at 40. The second string gives one colour letter
  // for each character above it.
  paint(expected, 19, 5, {"Enter the User Level 1·", "wwwwwwwwwwwwwwwwwwwwybb"});
  put_chars(expected, 1, 22, level_message);  // white on black, as the cells were
  EXPECT_EQ(snapshot(k_.grid(), 1, 25), snapshot(expected, 1, 25));
  EXPECT_EQ(term_.cursor_column(), 40);
  EXPECT_EQ(term_.cursor_row(), 5);
  EXPECT_EQ(term_.shape(), cursor_shape::overwrite);
  EXPECT_EQ(f.get_value(), 1);
}

TEST_F(field_test, passing_check_draws_the_accepted_look_and_wipes_the_message) {
  clear_to_console(k_.grid());  // row 22 in the console colours, as from the second file on
  fill_screen(k_.grid(), 15, 32);
  // The 65 blanks reach past the 59 characters of the message, so wiping the message with blanks
  // must bring row 22 back to exactly this state.
  put_console_text(k_.grid(), 1, 22, std::string(65, ' '));
  draw_titled_box(k_.grid(), 15, 3, 65, 11, 0x4C, 0x4F, 0x4E, 2, " Quintavo ");
  // Taken before the field draws anything. Since the expected screen is this copy plus the
  // accepted field, any trace of the message left in row 22 makes the comparison fail.
  const screen before = k_.grid();
  auto f = level(1);
  term_.push_keys("5\r");
  f.activate();

  screen expected = before;
  paint(expected, 19, 5, {"Enter the User Level 5·", "yyyyyyyyyyyyyyyyyyyyyaa"});
  EXPECT_EQ(snapshot(k_.grid(), 1, 25), snapshot(expected, 1, 25));
  EXPECT_EQ(f.get_value(), 5);
  EXPECT_EQ(term_.beeps(), 0);
  EXPECT_TRUE(term_.pauses_ms().empty());
}

// Attributes expected for one display type. The highlighted label letter has a single value
// because it looks the same while being entered and once accepted. The stream operator makes
// GoogleTest print the case name on a failure.
struct look_case {
  friend std::ostream& operator<<(std::ostream& out, const look_case& c) { return out << c.name; }
  const char* name;
  bool colour;
  std::uint8_t field_entered, label_entered, field_accepted, label_accepted, label_highlight;
};

// Does not build on edit_screen, because the display type comes from the parameter and each pass
// of the loop needs a new terminal and kit.
class field_looks : public ::testing::TestWithParam<look_case> {};

TEST_P(field_looks, both_fields_in_both_default_sets) {
  const look_case& c = GetParam();
  for (bool accept : {false, true}) {
    scripted_terminal term(25, c.colour);
    kit k(term);
    fill_screen(k.grid(), 15, 32);
    auto n = create_number_field(k, 40, 5, 2);
    n.set_range(0, 10);
    n.set_value(7);
    n.set_label("Enter the User Level");
    auto t = create_text_field(k, 40, 6, 20, 60);
    t.set_label("~E~nter Comment");
    t.set_value("hi");
    // One key for each field: the first activate() consumes one and returns, leaving the other for
    // the second field. With Enter both are accepted, as 7 lies within 0 to 10; with Esc both keep
    // the being-entered look.
    term.push_key(accept ? key::enter : key::esc);
    term.push_key(accept ? key::enter : key::esc);
    n.activate();
    t.activate();
    const std::uint8_t field = accept ? c.field_accepted : c.field_entered;
    const std::uint8_t label = accept ? c.label_accepted : c.label_entered;
    const std::uint8_t highlight = c.label_highlight;
    EXPECT_EQ(k.grid().at(40, 5), (cell{'7', field, false}));
    EXPECT_EQ(k.grid().at(41, 5), (cell{250, field, false}));
    EXPECT_EQ(k.grid().at(38, 5), (cell{'l', label, false}));
    EXPECT_EQ(k.grid().at(19, 5), (cell{'E', label, false}));
    // The gap between label and field keeps the background attribute 15 from fill_screen, so
    // neither the label nor the field may colour column 39.
    EXPECT_EQ(k.grid().at(39, 5), (cell{' ', 0x0F, false}));
    // "~E~nter Comment": 13 characters shown, ending two columns left of the field.
    EXPECT_EQ(k.grid().at(26, 6), (cell{'E', highlight, false}));
    // The tildes mark the highlighted letter and take no cells. The label thus fills columns 26 to
    // 38, and column 25 must still be background.
    EXPECT_EQ(k.grid().at(27, 6), (cell{'n', label, false}));
    EXPECT_EQ(k.grid().at(38, 6), (cell{'t', label, false}));
    EXPECT_EQ(k.grid().at(25, 6), (cell{' ', 0x0F, false}));
    EXPECT_EQ(chars_at(k.grid(), 40, 6, 20), "hi" + pads(18));
    // The field colour covers all 20 cells, fillers included, and stops before column 60.
    for (int column = 40; column < 60; ++column) EXPECT_EQ(k.grid().at(column, 6).attr, field);
    EXPECT_EQ(k.grid().at(60, 6), (cell{' ', 0x0F, false}));
  }
}

// The colour set uses five different attributes, while the monochrome one has just 0x0F and 0x07,
// so there the accepted look differs from the entered one by brightness alone.
INSTANTIATE_TEST_SUITE_P(sets, field_looks,
                         ::testing::Values(look_case{"colour", true, 0x1F, 0x4F, 0x30, 0x4E, 0x4C},
                                           look_case{"monochrome", false, 0x0F, 0x0F, 0x07, 0x07,
                                                     0x0F}),
                         [](const auto& info) { return std::string(info.param.name); });

// What both sets share: a field is made in overwrite mode with option 1, so an empty number
// passes whatever the range.
TEST(field_defaults, a_new_field_overwrites_and_lets_an_empty_number_pass_in_both_sets) {
  for (const bool colour : {true, false}) {
    SCOPED_TRACE(colour ? "colour" : "monochrome");
    scripted_terminal term(25, colour);
    kit k(term);
    auto n = create_number_field(k, 40, 5, 2);
    // The lower bound is 5, so an empty text read as 0 would be out of range. It passes because of
    // the default options, which this test leaves untouched by not calling set_options().
    n.set_range(5, 10);
    term.push_key(key::alt_d);
    term.push_key(key::enter);
    n.activate();
    EXPECT_EQ(n.text(), "");
    EXPECT_FALSE(n.insert_mode());
    EXPECT_EQ(k.grid().at(40, 5).attr, colour ? 0x30 : 0x07) << "accepted";
    EXPECT_TRUE(term.pauses_ms().empty()) << "no notice";
    // The terminal records each shape it is given, so a single entry means the field went into
    // overwrite mode at once and did not switch.
    EXPECT_EQ(term.shapes(), std::vector<cursor_shape>{cursor_shape::overwrite});
  }
}

// One editing script with the state it must leave. The text and the value are held apart because
// they can differ: "+5" gives 5, and both "+" and an empty text give 0.
struct level_case {
  friend std::ostream& operator<<(std::ostream& out, const level_case& c) { return out << c.name; }
  const char* name;
  std::int32_t initial;
  std::function<void(scripted_terminal&)> script;  // ends with Esc or a passing Enter
  std::string text;
  std::int32_t value;
  int beeps;
};

// Takes WithParamInterface rather than TestWithParam because field_test already derives from
// ::testing::Test, and a second copy of that base would be ambiguous.
class level_keys : public field_test, public ::testing::WithParamInterface<level_case> {};

TEST_P(level_keys, edit_the_text) {
  const level_case& c = GetParam();
  auto f = level(c.initial);
  c.script(term_);
  f.activate();
  EXPECT_EQ(f.text(), c.text);
  EXPECT_EQ(f.get_value(), c.value);
  EXPECT_EQ(term_.beeps(), c.beeps);
  EXPECT_TRUE(term_.pauses_ms().empty()) << "no notice expected";
  // An empty queue shows that the entry ran up to the final key. Had an earlier key ended it, the
  // rest of the script would still be pending.
  EXPECT_EQ(term_.pending(), 0u);
  // Builds the two cells the field must show: the text cut to 2 characters, or filled up with
  // 0xFA. "5" becomes "5\xFA" and an empty text becomes two fillers.
  std::string shown = c.text.substr(0, 2);
  shown.resize(2, '\xFA');
  EXPECT_EQ(chars_at(k_.grid(), 40, 5, 2), shown);
}

// Turns key codes into a script that queues them when called. The codes are captured by value
// because the parameter tables are built long before the tests run, when the argument vector is
// already gone.
auto keys(std::vector<int> codes) {
  return [codes](scripted_terminal& t) {
    for (int code : codes) t.push_key(code);
  };
}

// A paste as the backend delivers it (CP437 bytes, 0: a character CP437 lacks), then keys.
auto pasted(std::string text, std::vector<int> after) {
  return [text, after](scripted_terminal& t) {
    t.push_paste(text);
    for (int code : after) t.push_key(code);
  };
}

// Queues plain keys and then runs another script, for instance Ins followed by a paste.
auto then_keys(std::vector<int> codes, std::function<void(scripted_terminal&)> b) {
  return [codes, b](scripted_terminal& t) {
    for (int code : codes) t.push_key(code);
    b(t);
  };
}

// Bytes as the terminal sends them, bracketed pastes included.
auto sent(std::string bytes) {
  // Unlike push_key, this hands over raw bytes, so the decoding of escape sequences, UTF-8 and
  // paste brackets is tested together with the field.
  return [bytes](scripted_terminal& t) { t.push_bytes(bytes); };
}

// Most cases turn on the first-key flag. With "10" in the field and the flag set, typing 5
// replaces everything and gives "5". Once any other key, click or refused character has cleared
// the flag, 5 overwrites the digit under the cursor and gives "50". With the cursor behind both
// digits there is no room, so 5 is refused with a beep and "10" stays. Typed refusals beep one by
// one, but a paste beeps once however many of its characters are refused.
INSTANTIATE_TEST_SUITE_P(
    cases, level_keys,
    ::testing::Values(
        level_case{"first_key_replaces", 1, keys({'5', key::enter}), "5", 5, 0},
        level_case{"right_then_5_gives_15", 1, keys({key::right, '5', key::esc}), "15", 15, 0},
        level_case{"third_digit_refused", 15, keys({key::right, key::right, '7', key::esc}), "15",
                   15, 1},
        level_case{"letter_refused_and_clears_first_key_flag", 10, keys({'a', '5', key::esc}), "50",
                   50, 1},
        level_case{"function_key_clears_first_key_flag", 10, keys({key::f1, '5', key::esc}), "50",
                   50, 0},
        level_case{"ctrl_cursor_key_only_clears_the_flag", 10,
                   keys({key::ctrl_right, '5', key::esc}), "50", 50, 0},
        level_case{"click_clears_first_key_flag", 10,
                   [](scripted_terminal& t) {
                     t.push_click(1, 1);
                     // Builds a key script and runs it at once on the same terminal, so the 5 and
                     // Esc queue up behind the click.
                     keys({'5', key::esc})(t);
                   },
                   "50", 50, 0},
        level_case{"other_mouse_button_clears_first_key_flag", 10,
                   [](scripted_terminal& t) {
                     t.push_mouse({input_event::kind::other_button_press, 0, 40, 5, 0});
                     keys({'5', key::esc})(t);
                   },
                   "50", 50, 0},
        // The cursor pad with Shift, as xterm sends it: nothing but clearing the flag.
        level_case{"shift_home_after_end_leaves_the_cursor_past_the_text", 10,
                   sent("\x1b[F\x1b[1;2H5\x1b"), "10", 10, 1},
        level_case{"shift_del_deletes_nothing", 10, sent("\x1b[3;2~\x1b"), "10", 10, 0},
        level_case{"shift_ins_leaves_overwrite_on", 10, sent("\x1b[2;2~5\x1b"), "50", 50, 0},
        level_case{"shift_right_leaves_the_cursor", 10, sent("\x1b[1;2C5\x1b"), "50", 50, 0},
        level_case{"shift_end_leaves_the_cursor", 10, sent("\x1b[1;2F5\x1b"), "50", 50, 0},
        level_case{"minus_refused_for_0_to_10", 10, keys({'-', '5', key::esc}), "50", 50, 1},
        level_case{"plus_in_first_place", 1, keys({'+', '5', key::esc}), "+5", 5, 0},
        level_case{"plus_and_digits_pass_the_check", 1, keys({'+', '7', key::enter}), "+7", 7, 0},
        level_case{"plus_only_in_first_place", 1, keys({key::right, '+', key::esc}), "1", 1, 1},
        level_case{"lone_plus_gives_0_after_esc", 1, keys({'+', key::esc}), "+", 0, 0},
        level_case{"backspace_removes_left_of_cursor", 10,
                   keys({key::end, key::backspace, key::esc}), "1", 1, 0},
        level_case{"backspace_at_1_does_nothing", 10, keys({key::backspace, key::esc}), "10", 10,
                   0},
        level_case{"del_removes_under_cursor", 10, keys({key::del, key::esc}), "0", 0, 0},
        level_case{"del_at_end_does_nothing", 10, keys({key::end, key::del, key::esc}), "10", 10,
                   0},
        level_case{"alt_d_empties", 10, keys({key::alt_d, key::esc}), "", 0, 0},
        level_case{"empty_text_passes_as_0", 1, keys({key::alt_d, key::enter}), "", 0, 0},
        level_case{"home_after_end", 10, keys({key::end, key::home, '5', key::esc}), "50", 50, 0},
        level_case{"left_stops_at_1", 10, keys({key::left, '5', key::esc}), "50", 50, 0},
        level_case{"right_stops_after_the_text", 1,
                   keys({key::right, key::right, key::right, '5', key::esc}), "15", 15, 0},
        level_case{"insert_mode_inserts", 1, keys({key::ins, '5', key::esc}), "51", 51, 0},
        level_case{"insert_mode_full_refuses", 10, keys({key::ins, '5', key::esc}), "10", 10, 1},
        level_case{"ins_clears_first_key_flag", 10, keys({key::ins, key::ins, '3', key::esc}), "30",
                   30, 0},
        level_case{"negative_value_is_shown_cut_and_gives_0", -5, keys({key::esc}), "-5", 0, 0},
        level_case{"99_and_esc_gives_99", 1, keys({'9', '9', key::esc}), "99", 99, 0},
        // A paste types its characters under the same rules, and never ends the attempt.
        level_case{"paste_replaces_on_first_key", 1, pasted("10", {key::esc}), "10", 10, 0},
        level_case{"paste_line_end_does_not_end_the_entry", 1, sent("\x1b[200~7\r\x1b[201~\x1b"),
                   "7", 7, 0},
        level_case{"paste_then_typed_enter_passes", 1, sent("\x1b[200~\r9\r\n\x1b[201~\r"), "9", 9,
                   0},
        level_case{"paste_refusals_beep_once", 1, pasted("a7b", {key::esc}), "7", 7, 1},
        level_case{"paste_into_a_full_field_beeps_once", 1, pasted("123", {key::esc}), "12", 12, 1},
        level_case{"paste_in_insert_mode_full", 10, then_keys({key::ins}, pasted("55", {key::esc})),
                   "10", 10, 1},
        level_case{"paste_minus_refused_for_0_to_10", 1, pasted("-5", {key::esc}), "5", 5, 1},
        level_case{"paste_of_a_character_cp437_lacks_is_refused", 10,
                   pasted(std::string(1, '\0'), {'5', key::esc}), "50", 50, 1},
        level_case{"paste_of_control_characters_only_is_nothing", 10,
                   sent("\x1b[200~\r\t\x1b[201~5\x1b"), "5", 5, 0},
        level_case{"paste_past_the_cap_is_cut_with_one_beep", 10,
                   sent("\x1b[200~5" + std::string(5000, '\r') + "\x1b[201~\x1b"), "5", 5, 1},
        level_case{"invalid_bytes_before_digits_are_one_refusal", 1,
                   sent("\xff"
                        "10\x1b"),
                   "10", 10, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// The pasted 8 replaces the 1, and the line end inside the paste is dropped instead of ending the
// entry, so the field must still be waiting when the bytes run out.
TEST_F(field_test, a_paste_is_drawn_like_typing) {
  auto f = level(1);
  term_.push_bytes("\x1b[200~8\r\x1b[201~");
  // Called when the field wants input and the queue is empty. That is the moment to look at the
  // screen in the middle of an entry; the Esc queued at the end lets activate() return.
  term_.on_empty = [&](scripted_terminal& t) {
    screen expected(25);
    fill_screen(expected, 15, 32);
    draw_titled_box(expected, 15, 3, 65, 11, 0x4C, 0x4F, 0x4E, 2, " Quintavo ");
    paint(expected, 19, 5, {"Enter the User Level 8·", "wwwwwwwwwwwwwwwwwwwwybb"});
    put_chars(expected, 1, 22, level_message);
    ASSERT_TRUE(t.shown().has_value());
    EXPECT_EQ(snapshot(*t.shown(), 1, 25), snapshot(expected, 1, 25));
    EXPECT_EQ(t.cursor_column(), 41);
    EXPECT_EQ(t.cursor_row(), 5);
    t.on_empty = nullptr;
    t.push_key(key::esc);
  };
  f.activate();
  EXPECT_EQ(f.get_value(), 8);
}

TEST_F(field_test, a_full_field_is_still_replaced_by_the_first_key_of_an_attempt) {
  auto f = level(1);
  // Ins also clears the first-key flag, so the 1 typed next goes in beside the existing 1 instead
  // of replacing it.
  term_.push_key(key::ins);
  term_.push_keys("1\r");      // "11" in insert mode: full, and out of range
  term_.push_key(key::enter);  // closes the notice
  // A full field in insert mode would refuse this 3 with a beep. The new attempt after the notice
  // sets the first-key flag again, so 3 replaces "11" without one, and insert mode carries over.
  term_.push_keys("3");
  term_.push_key(key::esc);
  f.activate();
  EXPECT_EQ(f.text(), "3");
  EXPECT_EQ(term_.beeps(), 0);
  EXPECT_TRUE(f.insert_mode());
}

TEST_F(field_test, esc_keeps_being_entered_look_and_message) {
  auto f = level(1);
  // 99 is outside 0 to 10, yet Esc leaves without checking: the value is returned as typed, no
  // notice appears and the message stays in row 22.
  term_.push_keys("99\x1b");
  f.activate();
  EXPECT_EQ(f.get_value(), 99);
  EXPECT_EQ(k_.grid().at(40, 5), (cell{'9', 0x1F, false}));
  EXPECT_EQ(k_.grid().at(19, 5).attr, 0x4F);
  EXPECT_EQ(chars_at(k_.grid(), 1, 22, static_cast<int>(level_message.size())), level_message);
  EXPECT_TRUE(term_.pauses_ms().empty());
}

TEST_F(field_test, out_of_range_shows_the_notice_then_a_new_attempt_replaces) {
  auto f = level(1);
  term_.push_keys("11\r");
  // Counts how often the field runs out of keys. The first time the notice is waiting, the second
  // time the new attempt is; the handler feeds each one what it needs to go on.
  int waits_when_empty = 0;
  term_.on_empty = [&](scripted_terminal& t) {
    ++waits_when_empty;
    if (waits_when_empty == 1) {
      // The notice is up.
      EXPECT_EQ(chars_at(k_.grid(), 32, 7, 16), " Invalid Input! ");
      EXPECT_EQ(chars_at(k_.grid(), 19, 12, 7), " 0 - 10");
      EXPECT_EQ(t.cursor_column(), 38);
      EXPECT_EQ(t.cursor_row(), 14);
      t.push_key(key::enter);
    } else if (waits_when_empty == 2) {
      // A new attempt with the text unchanged and the cursor after it.
      EXPECT_EQ(chars_at(k_.grid(), 40, 5, 2), "11");
      EXPECT_EQ(k_.grid().at(40, 5).attr, 0x1F);
      EXPECT_EQ(k_.grid().at(45, 14).attr, 0x0F) << "the notice is gone";
      // The cursor stands behind the two characters of "11", at 40 + 2.
      EXPECT_EQ(t.cursor_column(), 42);
      t.push_keys("3\r");
    }
  };
  f.activate();
  EXPECT_EQ(waits_when_empty, 2);
  EXPECT_EQ(f.text(), "3");
  EXPECT_EQ(f.get_value(), 3);
  // The notice makes one pause of 100 ms. Other tests rely on this link and take an empty list of
  // pauses to mean that no notice was shown.
  EXPECT_EQ(term_.pauses_ms(), std::vector<long long>{100});
  EXPECT_EQ(k_.grid().at(40, 5), (cell{'3', 0x30, false}));
}

// A text typed into an empty field, with the range and option bits that decide whether Enter
// accepts it. The options are given as plain numbers, and they replace the default set rather than
// add to it.
struct range_case {
  friend std::ostream& operator<<(std::ostream& out, const range_case& c) { return out << c.name; }
  const char* name;
  std::int32_t minimum, maximum;
  std::uint8_t options;
  std::string typed;
  bool passes;
};

class range_check : public field_test, public ::testing::WithParamInterface<range_case> {};

TEST_P(range_check, on_enter) {
  const range_case& c = GetParam();
  auto f = create_number_field(k_, 40, 5, 2);
  f.set_range(c.minimum, c.maximum);
  f.set_options(c.options);
  // Empties the field first, so that the typed string is the whole text when Enter checks it.
  term_.push_key(key::alt_d);
  term_.push_keys(c.typed);
  term_.push_key(key::enter);
  term_.push_key(key::enter);  // closes the notice, if there is one
  term_.push_key(key::esc);    // leaves the second attempt
  f.activate();
  EXPECT_EQ(f.text(), c.typed);
  EXPECT_EQ(term_.beeps(), 0);
  EXPECT_EQ(term_.pauses_ms().size(), c.passes ? 0u : 1u);
  // If the text passes, the first Enter ends the entry and leaves the other two keys unread. If it
  // fails, the second Enter closes the notice and Esc ends the next attempt, so none is left.
  EXPECT_EQ(term_.pending(), c.passes ? 2u : 0u);
}

// Pairs of cases show what decides. An empty text counts as 0, so it passes 0 to 10 and fails 5 to
// 10 unless option 1 is set, and option 1 does not spare a typed "4". Equal bounds turn the check
// off, so "-9" passes 3 to 3. With -5 to 5 the minus can be typed without a beep, but "-3" still
// fails on Enter.
INSTANTIATE_TEST_SUITE_P(
    cases, range_check,
    ::testing::Values(range_case{"empty_is_0", 0, 10, 8, "", true},
                      range_case{"top_of_range", 0, 10, 8, "10", true},
                      range_case{"above_range", 0, 10, 8, "11", false},
                      range_case{"leading_zeros", 0, 10, 8, "09", true},
                      range_case{"plus_and_digits", 0, 10, 8, "+5", true},
                      range_case{"lone_plus", 0, 10, 8, "+", false},
                      range_case{"empty_below_range", 5, 10, 8, "", false},
                      range_case{"empty_passes_with_option_1", 5, 10, 1, "", true},
                      range_case{"option_1_still_checks_a_text", 5, 10, 1, "4", false},
                      range_case{"equal_bounds_pass_anything", 3, 3, 8, "-9", true},
                      range_case{"minus_is_not_a_digit", -5, 5, 8, "-3", false}),
    [](const auto& info) { return std::string(info.param.name); });

// What a script of keys leaves behind in a field over a fresh edit screen.
struct field_outcome {
  std::string cells;
  int cursor_column = 0;
  std::vector<cursor_shape> shapes;
  int beeps = 0;
  std::string text;
  // The defaulted comparison covers every member, so two outcomes are equal when screen, cursor
  // column, shape history, beeps and text all agree.
  friend bool operator==(const field_outcome&, const field_outcome&) = default;
};

// Makes a new edit screen for every call, so two runs differ by their bytes alone. The closing Esc
// is queued as a key and not as a byte, which keeps it apart from any escape sequence in the
// bytes.
field_outcome run_field(bool comment, const std::string& bytes) {
  edit_screen e;
  auto script = [&] {
    e.term_.push_bytes(bytes);
    e.term_.push_key(key::esc);
  };
  field_outcome out;
  if (comment) {
    auto f = e.comment("abcdef");
    script();
    f.activate();
    out.text = f.get_value();
  } else {
    auto f = e.level(10);
    script();
    f.activate();
    out.text = f.text();
  }
  out.cells = snapshot(e.k_.grid(), 1, 25);
  out.cursor_column = e.term_.cursor_column();
  out.shapes = e.term_.shapes();
  out.beeps = e.term_.beeps();
  return out;
}

// Home to Del with Shift held, as xterm sends them, are "any other key" of the key table:
// each leaves cell for cell what F1 leaves, as the first key or after a cursor key.
TEST(field_keys, the_cursor_pad_with_shift_only_clears_the_first_key_flag) {
  // Ten sequences: the four arrows, Home, End, Page Up, Page Down, Ins and Del, each with Shift
  // held.
  const char* const shifted_pad[] = {"\x1b[1;2A", "\x1b[1;2B", "\x1b[1;2D", "\x1b[1;2C",
                                     "\x1b[1;2H", "\x1b[1;2F", "\x1b[5;2~", "\x1b[6;2~",
                                     "\x1b[2;2~", "\x1b[3;2~"};
  const char* const f1 = "\x1bOP";
  for (const bool comment : {false, true}) {
    // One digit in the level field, two in the comment field: a first key replaces the text.
    const std::string typed = comment ? "57" : "5";
    for (const std::string first : {"", "\x1b[C", "\x1b[F"}) {
      for (const std::string shifted : shifted_pad) {
        // substr(1) drops the escape byte itself, so the trace printed on a failure stays
        // readable.
        SCOPED_TRACE(std::string(comment ? "comment" : "level") + ", ESC" + shifted.substr(1) +
                     (first.empty() ? " first" : " after ESC" + first.substr(1)));
        // The F1 run serves as the reference. In the level field with nothing before it, F1 and 5
        // give "50"; a shifted key that left the flag set would give "5", and one that moved the
        // cursor right would give "15".
        EXPECT_EQ(run_field(comment, first + shifted + typed),
                  run_field(comment, first + f1 + typed));
      }
    }
  }
}

TEST_F(field_test, end_shift_home_and_a_digit_over_10_is_refused) {
  auto f = level(10);
  term_.push_bytes("\x1b[F\x1b[1;2H5\x1b[3;2~\x1b[2;2~");
  term_.push_key(key::left);
  term_.push_keys("3");
  term_.push_key(key::esc);
  f.activate();
  // End, then Shift+Home leaves the cursor after the text: the 5 is one too many. Shift+Del
  // deletes nothing, Shift+Ins leaves overwrite on: Left and 3 make it 13.
  EXPECT_EQ(term_.beeps(), 1);
  EXPECT_EQ(f.text(), "13");
  EXPECT_EQ(chars_at(k_.grid(), 40, 5, 2), "13");
  EXPECT_EQ(k_.grid().at(40, 5).attr, 0x1F);
  // Left moved the cursor from 42 to 41, and typing 3 over the second digit brought it back to 42.
  EXPECT_EQ(term_.cursor_column(), 42);
  EXPECT_EQ(term_.shapes(), std::vector<cursor_shape>{cursor_shape::overwrite});
}

TEST_F(field_test, left_double_click_ends_the_attempt_like_enter) {
  auto f = level(1);
  term_.push_key('5');
  // The click lands far from the field, which shows that its position does not matter: a double
  // click accepts the 5 just as Enter would.
  term_.push_double_click(70, 20);
  f.activate();
  EXPECT_EQ(f.get_value(), 5);
  EXPECT_EQ(k_.grid().at(40, 5).attr, 0x30);
  EXPECT_EQ(term_.pending(), 1u) << "the second release is left unread";
}

TEST_F(field_test, ins_toggles_the_cursor_shape) {
  auto f = level(1);
  term_.push_key(key::ins);
  term_.push_key(key::ins);
  term_.push_key(key::esc);
  f.activate();
  // The first entry is set when the field is entered; each Ins then adds one.
  EXPECT_EQ(term_.shapes(),
            (std::vector<cursor_shape>{cursor_shape::overwrite, cursor_shape::insert,
                                       cursor_shape::overwrite}));
  EXPECT_FALSE(f.insert_mode());
}

TEST_F(field_test, comment_field_shows_its_first_20_and_the_cursor_goes_in_at_once) {
  auto f = comment(alphabet);
  term_.push_key(key::esc);
  f.activate();
  // Reads 21 cells for a 20-cell field, so the blank at the end shows that the longer text does
  // not spill into column 60.
  EXPECT_EQ(chars_at(k_.grid(), 40, 6, 21), alphabet.substr(0, 20) + " ");
  EXPECT_EQ(chars_at(k_.grid(), 26, 6, 13), "Enter Comment");
  EXPECT_EQ(term_.cursor_column(), 40);
  EXPECT_EQ(term_.cursor_row(), 6);
  EXPECT_EQ(chars_at(k_.grid(), 1, 22, static_cast<int>(comment_message.size())), comment_message);
}

TEST_F(field_test, end_in_a_25_character_comment_shows_6_to_25_with_the_cursor_in_column_60) {
  auto f = comment(alphabet);
  term_.push_key(key::end);
  term_.push_key(key::esc);
  f.activate();
  EXPECT_EQ(chars_at(k_.grid(), 40, 6, 20), alphabet.substr(5, 20));
  // After End the cursor stands behind the last character, one column right of the field's last
  // cell, 59. For that the view starts at 25 - 20 + 1 = 6, which is index 5 in the string.
  EXPECT_EQ(term_.cursor_column(), 60);
  EXPECT_EQ(f.first_visible(), 6);
  EXPECT_EQ(f.get_value(), alphabet);
}

// One editing script for the comment field, with the whole text, the visible part and the cursor
// column it must leave. The text and the visible part differ once the view has scrolled.
struct scroll_case {
  friend std::ostream& operator<<(std::ostream& out, const scroll_case& c) { return out << c.name; }
  const char* name;
  std::string initial;
  std::function<void(scripted_terminal&)> script;  // Esc is added
  std::string text;
  std::string shown;  // the 20 cells
  int cursor_column;
};

class comment_keys : public field_test, public ::testing::WithParamInterface<scroll_case> {};

TEST_P(comment_keys, edit_and_scroll) {
  const scroll_case& c = GetParam();
  auto f = comment(c.initial);
  c.script(term_);
  term_.push_key(key::esc);
  f.activate();
  EXPECT_EQ(f.get_value(), c.text);
  EXPECT_EQ(chars_at(k_.grid(), 40, 6, 20), c.shown);
  EXPECT_EQ(term_.cursor_column(), c.cursor_column);
  EXPECT_EQ(term_.pending(), 0u);
}

auto repeated(int code, int times) {
  return keys(std::vector<int>(static_cast<std::size_t>(times), code));
}

auto then(std::function<void(scripted_terminal&)> a, std::function<void(scripted_terminal&)> b) {
  return [a, b](scripted_terminal& t) {
    a(t);
    b(t);
  };
}

auto typed(std::string text) {
  return [text](scripted_terminal& t) { t.push_keys(text); };
}

// One character more than the view holds, the shortest text that makes typing scroll.
const std::string twenty_one = "abcdefghijklmnopqrstu";

// The cursor may stand in column 60, right of the field, before the view moves. Twenty times Right
// goes from 40 to 60 with the view still, and the 21st shifts it by one. After End the view is 6
// to 25, so 20 times Left reaches column 40 and the 21st brings in character 5. Backspace at that
// edge removes "E", the character just left of the view, and the view again starts at position 5,
// now "F".
INSTANTIATE_TEST_SUITE_P(
    cases, comment_keys,
    ::testing::Values(
        scroll_case{"first_key_replaces", alphabet, typed("x"), "x", "x" + pads(19), 41},
        scroll_case{"alt_d_empties_at_once", alphabet, keys({key::alt_d}), "", pads(20), 40},
        scroll_case{"typing_past_the_view_scrolls", "", typed(twenty_one), twenty_one,
                    twenty_one.substr(1), 60},
        scroll_case{"twenty_characters_leave_the_cursor_right_of_the_field", "",
                    typed(twenty_one.substr(0, 20)), twenty_one.substr(0, 20),
                    twenty_one.substr(0, 20), 60},
        scroll_case{"right_from_column_60_scrolls", alphabet, repeated(key::right, 21), alphabet,
                    alphabet.substr(1, 20), 60},
        scroll_case{"right_up_to_column_60_does_not", alphabet, repeated(key::right, 20), alphabet,
                    alphabet.substr(0, 20), 60},
        scroll_case{"left_from_the_first_visible_scrolls", alphabet,
                    then(keys({key::end}), repeated(key::left, 21)), alphabet,
                    alphabet.substr(4, 20), 40},
        scroll_case{"backspace_scrolls_like_left", alphabet,
                    then(keys({key::end}), then(repeated(key::left, 20), keys({key::backspace}))),
                    "ABCDFGHIJKLMNOPQRSTUVWXY", "FGHIJKLMNOPQRSTUVWXY", 40},
        scroll_case{"home_brings_the_view_back", alphabet, keys({key::end, key::home}), alphabet,
                    alphabet.substr(0, 20), 40},
        scroll_case{"del_in_the_middle", "abc", keys({key::right, key::del}), "ac", "ac" + pads(18),
                    41},
        scroll_case{"insert_in_the_middle", "abc", keys({key::right, key::ins, 'X'}), "aXbc",
                    "aXbc" + pads(16), 42},
        scroll_case{"overwrite_in_the_middle", "abc", keys({key::right, 'X'}), "aXc",
                    "aXc" + pads(17), 42},
        scroll_case{"every_character_from_32_to_255", "", keys({key::f1, ' ', 0xFF, 0x80}),
                    std::string(" \xFF\x80"), std::string(" \xFF\x80") + pads(17), 43},
        scroll_case{"control_characters_are_not_typed", "ab", keys({key::end, 1, 31, key::tab}),
                    "ab", "ab" + pads(18), 42},
        scroll_case{"pasted_lines_are_one_text", "",
                    sent("\x1b[200~first note\rsecond note\rthird\r\x1b[201~"),
                    "first notesecond notethird", "notesecond notethird", 60},
        scroll_case{"paste_replaces_on_first_key", alphabet, pasted("xy", {}), "xy",
                    "xy" + pads(18), 42},
        scroll_case{"paste_inserts_in_the_middle", "abc",
                    then_keys({key::right, key::ins}, pasted("XY", {})), "aXYbc",
                    "aXYbc" + pads(15), 43},
        scroll_case{"paste_overwrites_in_the_middle", "abcd",
                    then_keys({key::right}, pasted("XY", {})), "aXYd", "aXYd" + pads(16), 43},
        scroll_case{"pasted_utf8_through_the_code_page", "",
                    sent("\x1b[200~\xc3\xa9t\xc3\xa9\t\xe2\x94\x80\x1b[201~"), "\x82t\x82\xC4",
                    "\x82t\x82\xC4" + pads(16), 44}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(field_test, insert_mode_with_60_characters_refuses_every_character) {
  const std::string sixty(60, 'c');
  auto f = comment(sixty);
  term_.push_key(key::ins);
  // Three typed characters give three beeps, whereas a paste with several refusals gives one.
  term_.push_keys("xyz");
  term_.push_key(key::esc);
  f.activate();
  EXPECT_EQ(f.get_value(), sixty);
  EXPECT_EQ(term_.beeps(), 3);
}

TEST_F(field_test, insert_mode_fills_up_to_60_then_refuses) {
  auto f = comment(std::string(58, 'c'));
  term_.push_key(key::ins);
  // There is room for two more: x and y bring the 58 characters to 60, and z is refused.
  term_.push_keys("xyz");
  term_.push_key(key::esc);
  f.activate();
  EXPECT_EQ(f.get_value(), "xy" + std::string(58, 'c'));
  EXPECT_EQ(term_.beeps(), 1);
}

TEST_F(field_test, a_paste_fills_up_to_60_then_refuses_the_rest_with_one_beep) {
  auto f = comment(std::string(57, 'c'));
  term_.push_key(key::ins);
  // Ins comes first, so the paste goes in front of the old text instead of replacing it. x, y and
  // z fill the field from 57 to 60, the line end is dropped, and a, b and c find no room. The euro
  // sign and those three share one beep.
  term_.push_bytes("\x1b[200~xy\xe2\x82\xacz\rabc\x1b[201~");  // the euro sign: refused
  term_.push_key(key::esc);
  f.activate();
  EXPECT_EQ(f.get_value(), "xyz" + std::string(57, 'c'));
  EXPECT_EQ(term_.beeps(), 1);
}

TEST_F(field_test, a_paste_of_11_kilobytes_of_lines_gives_the_first_60_and_one_beep) {
  std::string lines;
  for (int n = 1; lines.size() < 11'000; ++n) lines += "line " + std::to_string(n) + "\r";
  auto f = comment("old");
  term_.push_bytes("\x1b[200~" + lines + "\x1b[201~");
  term_.push_key(key::esc);
  f.activate();
  std::string sixty = lines;
  // The expected text is worked out from the input itself: line ends removed, then the first 60
  // characters. "old" is gone because the paste counts as a first key.
  std::erase(sixty, '\r');
  sixty.resize(60);
  EXPECT_EQ(f.get_value(), sixty);
  // With 60 characters entered the cursor is behind the last one, so the view shows characters 41
  // to 60.
  EXPECT_EQ(chars_at(k_.grid(), 40, 6, 20), sixty.substr(40));
  EXPECT_EQ(term_.cursor_column(), 60);
  EXPECT_EQ(term_.beeps(), 1);
  EXPECT_EQ(term_.pending(), 0u);
}

TEST_F(field_test,
       a_typed_character_cp437_lacks_beeps_as_it_is_read_and_clears_the_first_key_flag) {
  auto f = comment("abc");
  // The literal is split because a hex escape takes every hex digit that follows, and "d" would be
  // read as part of it. The refused euro sign clears the first-key flag, so d overwrites the a and
  // gives "dbc"; with the flag still set the result would be "d".
  term_.push_bytes(
      "\xe2\x82\xac"
      "d\x1b");
  f.activate();
  EXPECT_EQ(f.get_value(), "dbc");
  EXPECT_EQ(term_.beeps(), 1);
}

TEST_F(field_test, stored_comment_longer_than_60_is_kept_whole) {
  std::string stored;
  // Ten characters over the limit for typing, with the letters repeating after Z.
  for (int i = 0; i < 70; ++i) stored += static_cast<char>('A' + i % 26);
  {
    auto f = comment(stored);
    term_.push_key(key::enter);
    f.activate();
    EXPECT_EQ(f.get_value(), stored);
  }
  {
    auto f = comment(stored);
    // The text is already over 60, so in insert mode even one more character is refused, and the
    // part beyond 60 is not cut off.
    term_.push_key(key::ins);
    term_.push_keys("x");
    term_.push_key(key::esc);
    f.activate();
    EXPECT_EQ(f.get_value(), stored);
    EXPECT_EQ(term_.beeps(), 1);
  }
  {
    // Overwrite works while the cursor stands at or before position 60.
    auto f = comment(stored);
    // Moves the cursor from position 1 to 60 and clears the first-key flag, so "!" overwrites
    // index 59. That puts the cursor at position 61, where "?" is refused although a stored
    // character stands there.
    for (int i = 0; i < 59; ++i) term_.push_key(key::right);
    term_.push_keys("!?");
    term_.push_key(key::esc);
    f.activate();
    std::string expected = stored;
    expected[59] = '!';
    EXPECT_EQ(f.get_value(), expected);
    // The terminal is shared by the three blocks and its count goes on: one beep from the refused
    // x above and one from "?".
    EXPECT_EQ(term_.beeps(), 2);
  }
}

TEST_F(field_test, message_is_written_and_wiped_in_the_attributes_of_its_cells) {
  // Gives the first ten cells other colours than the rest of the row, so the message of 50
  // characters lies across both kinds and a single colour for all of it would be noticed.
  put_console_text(k_.grid(), 1, 22, std::string(10, 'q'));
  const screen before = k_.grid();
  auto f = comment("");
  term_.push_key(key::enter);
  f.activate();
  for (int column = 1; column <= 80; ++column) {
    const cell& c = k_.grid().at(column, 22);
    const cell& b = before.at(column, 22);
    EXPECT_EQ(c.attr, b.attr) << column;
    EXPECT_EQ(c.console, b.console) << column;
    // Wiping writes blanks and does not restore: the ten "q" under the message are gone, while
    // cells beyond its 50 characters keep what they held.
    EXPECT_EQ(c.ch, column <= static_cast<int>(comment_message.size()) ? ' ' : b.ch) << column;
  }
  ASSERT_TRUE(term_.shown().has_value());
  // The frame last shown still has the message although the grid has lost it, which confirms that
  // it was on display before the wipe.
  EXPECT_EQ(chars_at(*term_.shown(), 1, 22, 22), "Enter the Comment for ");
  EXPECT_TRUE(term_.shown()->at(1, 22).console);
}

TEST_F(field_test, values_in_and_out) {
  auto n = create_number_field(k_, 40, 5, 2);
  // Written as a subtraction because 2147483648 does not fit in an int, so the lowest value cannot
  // be written as one negated int literal.
  n.set_value(-2147483647 - 1);
  // The stored text keeps all 11 characters although the field has two cells.
  EXPECT_EQ(n.text(), "-2147483648");
  n.set_value(0);
  EXPECT_EQ(n.text(), "0");
  EXPECT_EQ(n.get_value(), 0);
  auto t = create_text_field(k_, 40, 6, 20, 60);
  const std::string long_text(300, 'z');
  t.set_value(long_text);
  // set_value() cuts at 255 characters, not at the 60 that limit typing, which is how a stored
  // comment longer than 60 can be held whole.
  EXPECT_EQ(t.get_value(), std::string(255, 'z'));
  EXPECT_EQ(t.cursor(), 1);
}

}  // namespace
}  // namespace quintavo
