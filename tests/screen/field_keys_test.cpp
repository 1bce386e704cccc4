// SPDX-License-Identifier: GPL-3.0-or-later
// The key table on the editing state alone: no kit, no terminal.
#include "screen/field_keys.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "screen/entry_field.h"

namespace quintavo {

// Feeds lists of keys, pastes and mouse events to field_keys::take and compares the editing state
// they leave, the number of refusals and the step asked for by the last one. Small builders make
// the starting states and the event lists, so that a case reads as one line. One test body serves
// two suites, which differ in the limits that the case selects; a last test covers set_text alone.
// PrintTo stands outside the unnamed namespace so that GoogleTest can find it through its
// argument's type.
void PrintTo(const field_edit& e, std::ostream* out) {
  *out << "{\"" << e.text << "\", cursor " << e.cursor << ", first visible " << e.first_visible
       << (e.insert ? ", insert" : ", overwrite") << (e.first_key ? ", first key" : "") << "}";
}

namespace {

using field_keys::step;
using namespace std::string_literals;

// The editor's two fields: the level (two cells, 0 to 10) and the comment (20 of 60).
field_limits level_rules() { return number_limits(2, 0, 10, field_option::replace_on_first_key); }
// Sixty limits what can be typed, not what can be stored: a case below starts from 70 characters.
field_limits comment_rules() { return text_limits(20, 60, field_option::replace_on_first_key); }

// As an attempt begins: the first-key flag set.
field_edit fresh(std::string text, int cursor = 1, int first_visible = 1, bool insert = false) {
  // Cursor and first visible character count from 1, so after a text of n characters the cursor
  // stands at n + 1.
  return {std::move(text), cursor, first_visible, insert, true};
}
// After some key: the flag cleared.
field_edit later(std::string text, int cursor, int first_visible = 1, bool insert = false) {
  // Differs from fresh only in the last member; a case that expects later where it began with
  // fresh also checks that the flag was cleared.
  return {std::move(text), cursor, first_visible, insert, false};
}

// Takes plain ints so that characters, named keys and combinations such as key::home |
// key::shift_pad can stand in one list.
std::vector<input_event> keys(std::vector<int> codes) {
  std::vector<input_event> out;
  for (int code : codes) out.push_back(input_event::of_key(code));
  return out;
}
// Makes one event per character, so refusals add up: typing "xyz" into a full field counts three,
// where a paste would count one.
std::vector<input_event> typed(const std::string& text) {
  std::vector<input_event> out;
  // The cast keeps characters above 127 positive where char is signed; 0xFF would otherwise become
  // -1.
  for (char c : text) out.push_back(input_event::of_key(static_cast<unsigned char>(c)));
  return out;
}
// The whole text travels in one event. With cut set the event counts as refused even if its text
// fits: pasting "5" that way still leaves "5" in the field.
std::vector<input_event> pasted(std::string text, bool cut = false) {
  return {input_event::of_paste(std::move(text), cut)};
}
// The default cell lets two presses in one case fall on the same place, as a double click needs;
// cases about different cells name their own.
input_event mouse(input_event::kind kind, long long time_ms, int column = 70, int row = 20) {
  return {kind, 0, column, row, time_ms};
}
// The first list is taken by value, so the inputs of the caller stay as they were. It lets a case
// put a mouse press before typed keys.
std::vector<input_event> operator+(std::vector<input_event> a, const std::vector<input_event>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Five more than the comment field shows: End puts the cursor at 26 and the first visible
// character at 26 - 20 = 6.
const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXY";  // 25 characters
// One more than the visible width, so typing the last character is what first scrolls the view.
const std::string twenty_one = "abcdefghijklmnopqrstu";
// The parentheses matter: with braces this would be a string of two characters, the one with code
// 60 and c.
const std::string sixty(60, 'c');
// Ten characters over the comment limit. The changing letters make a character overwritten at the
// wrong place show up in the comparison.
std::string seventy() {
  std::string s;
  for (int i = 0; i < 70; ++i) s += static_cast<char>('A' + i % 26);
  return s;
}
// Here at counts from 0 while the cursor counts from 1, so the character at cursor 60 is index 59.
// The index must lie inside the text.
std::string with(std::string s, std::size_t at, char c) {
  s[at] = c;
  return s;
}

struct edit_case {
  const char* name;
  bool comment;  // the comment field's rules, else the level field's
  // The state is given whole, so a case can begin in the middle of an edit, with a scrolled view
  // or in insert mode.
  field_edit before;
  std::vector<input_event> inputs;
  field_edit after;
  // Counts refused events, not refused characters.
  int refusals = 0;
  step last = step::go_on;  // what the last input does to the attempt
};

// Prints the starting state through PrintTo, so it reads like the two states in a failed
// comparison.
std::ostream& operator<<(std::ostream& out, const edit_case& c) {
  out << c.name << " (" << (c.comment ? "comment" : "level") << "): ";
  PrintTo(c.before, &out);
  out << " then";
  for (const input_event& e : c.inputs) {
    if (e.type == input_event::kind::key)
      out << " key " << e.key;
    else if (e.type == input_event::kind::paste)
      out << " paste \"" << e.text << "\"" << (e.cut ? " (cut)" : "");
    else
      out << " mouse " << static_cast<int>(e.type) << " at " << e.time_ms << " ms";
  }
  return out;
}

// Holds no state of its own; it exists so that two suites can be instantiated from one test body.
class field_editing : public ::testing::TestWithParam<edit_case> {};

TEST_P(field_editing, inputs_change_text_cursor_and_view) {
  const edit_case& c = GetParam();
  const field_limits rules = c.comment ? comment_rules() : level_rules();
  field_edit e = c.before;
  // One tracker serves the whole case, since it has to remember the first press when the second
  // comes 200 ms later.
  click_tracker clicks;
  int refusals = 0;
  // Declared outside the loop because its value after the last input is compared below. A case
  // therefore needs at least one input.
  field_keys::outcome done;
  for (const input_event& in : c.inputs) {
    done = field_keys::take(e, rules, in, clicks);
    // An input may be refused and still change the state: pasting "123" into the level field keeps
    // "12" and counts one refusal.
    if (done.refused) ++refusals;
  }
  EXPECT_EQ(e, c.after);
  EXPECT_EQ(refusals, c.refusals);
  // Only the last step is compared; what an earlier input asked for is not looked at.
  EXPECT_EQ(done.next, c.last);
}

using kind = input_event::kind;

// With the first-key flag set, 5 typed over "1" gives "5"; after Right has cleared the flag, 5
// goes in at position 2 and gives "15". A refused key clears the flag as well: of "a5" typed over
// "10" the a is refused and the 5 overwrites only the 1, giving "50". Moving the mouse, releasing
// its button and pasting nothing but control characters leave the flag set. Scrolling is not
// expected in this field, even for an 11-character value.
INSTANTIATE_TEST_SUITE_P(
    level, field_editing,
    ::testing::Values(
        edit_case{"first_key_replaces", false, fresh("1"), typed("5"), later("5", 2)},
        edit_case{"right_then_5_gives_15", false, fresh("1"), keys({key::right, '5'}),
                  later("15", 3)},
        edit_case{"past_the_maximum_length_refuses", false, fresh("15"),
                  keys({key::right, key::right, '7'}), later("15", 3), 1},
        edit_case{"a_refused_letter_clears_the_first_key_flag", false, fresh("10"), typed("a5"),
                  later("50", 2), 1},
        edit_case{"a_function_key_only_clears_the_flag", false, fresh("10"), keys({key::f1, '5'}),
                  later("50", 2)},
        edit_case{"the_cursor_pad_with_shift_only_clears_the_flag", false, fresh("10"),
                  keys({key::end, key::home | key::shift_pad, key::del | key::shift_pad,
                        key::ins | key::shift_pad}),
                  later("10", 3)},
        edit_case{"full_in_insert_mode", false, later("10", 1, 1, true), typed("5"),
                  later("10", 1, 1, true), 1},
        edit_case{"full_is_still_replaced_by_a_first_key", false, fresh("11", 3, 1, true),
                  typed("3"), later("3", 2, 1, true)},
        edit_case{"insert_mode_inserts", false, fresh("1"), keys({key::ins, '5'}),
                  later("51", 2, 1, true)},
        edit_case{"plus_in_first_place", false, fresh("1"), typed("+5"), later("+5", 3)},
        edit_case{"plus_only_in_first_place", false, fresh("1"), keys({key::right, '+'}),
                  later("1", 2), 1},
        edit_case{"one_sign_only", false, later("+", 1), typed("+"), later("+", 1), 1},
        edit_case{"minus_refused_for_0_to_10", false, fresh("10"), typed("-"), later("10", 1), 1},
        // The filter sees the text that the first key would replace.
        edit_case{"a_sign_is_judged_before_the_text_is_replaced", false, fresh("-5"), typed("+"),
                  later("-5", 1), 1},
        edit_case{"backspace_removes_left_of_the_cursor", false, fresh("10"),
                  keys({key::end, key::backspace}), later("1", 2)},
        edit_case{"backspace_at_1_does_nothing", false, fresh("10"), keys({key::backspace}),
                  later("10", 1)},
        edit_case{"del_removes_under_the_cursor", false, fresh("10"), keys({key::del}),
                  later("0", 1)},
        edit_case{"del_at_the_end_does_nothing", false, fresh("10"), keys({key::end, key::del}),
                  later("10", 3)},
        edit_case{"alt_d_empties", false, fresh("10", 2), keys({key::alt_d}), later("", 1)},
        edit_case{"left_stops_at_1", false, fresh("10"), keys({key::left}), later("10", 1)},
        edit_case{"right_stops_after_the_text", false, fresh("1"),
                  keys({key::right, key::right, key::right}), later("1", 2)},
        // A value set wider than the field: the view stays at its first character.
        edit_case{"end_never_scrolls", false, fresh("-2147483648"), keys({key::end}),
                  later("-2147483648", 12)},
        edit_case{"right_never_scrolls", false, fresh("-2147483648", 3), keys({key::right}),
                  later("-2147483648", 4)},
        edit_case{"enter_asks_for_the_check", false, fresh("7"), keys({key::enter}), later("7", 1),
                  0, step::check},
        edit_case{"esc_leaves", false, fresh("7"), keys({key::esc}), later("7", 1), 0, step::leave},
        edit_case{"a_left_double_click_asks_for_the_check",
                  false,
                  fresh("7"),
                  {mouse(kind::mouse_press, 0), mouse(kind::mouse_release, 100),
                   mouse(kind::mouse_press, 200)},
                  later("7", 1),
                  0,
                  step::check},
        edit_case{"presses_on_two_cells_are_two_clicks",
                  false,
                  fresh("7"),
                  {mouse(kind::mouse_press, 0, 1, 1), mouse(kind::mouse_press, 100, 2, 1)},
                  later("7", 1)},
        edit_case{"a_click_clears_the_flag", false, fresh("10"),
                  std::vector<input_event>{mouse(kind::mouse_press, 0)} + typed("5"),
                  later("50", 2)},
        edit_case{"another_button_clears_the_flag",
                  false,
                  fresh("10"),
                  {mouse(kind::other_button_press, 0)},
                  later("10", 1)},
        edit_case{"moving_and_releasing_keep_the_flag",
                  false,
                  fresh("10"),
                  {mouse(kind::mouse_move, 0), mouse(kind::mouse_release, 10)},
                  fresh("10")},
        edit_case{"a_paste_replaces_on_the_first_key", false, fresh("1"), pasted("10"),
                  later("10", 3)},
        edit_case{"a_paste_refuses_once_for_all", false, fresh("1"), pasted("a7b"), later("7", 2),
                  1},
        edit_case{"a_paste_into_a_full_field_refuses_once", false, fresh("1"), pasted("123"),
                  later("12", 3), 1},
        edit_case{"a_character_cp437_lacks_is_refused", false, fresh("10"),
                  pasted(std::string(1, '\0')), later("10", 1), 1},
        edit_case{"a_paste_of_control_characters_keeps_the_flag", false, fresh("10"),
                  pasted("\r\t"), fresh("10")},
        edit_case{"a_cut_paste_is_refused_even_when_all_of_it_fits", false, fresh("1"),
                  pasted("5", true), later("5", 2), 1}),
    [](const auto& info) { return std::string(info.param.name); });

// The cursor may stand one column right of the 20 visible ones, so the view moves only when the
// cursor would pass first visible + 20. After 20 typed characters it is at 21 with the view at 1;
// the next one gives 22 and 2. Pasted line ends are dropped without a refusal: the three lines
// join to 10 + 11 + 5 = 26 characters, cursor 27, view 7. A paste into 57 characters takes x, y
// and z up to the limit of 60 and counts one refusal for all the rest.
INSTANTIATE_TEST_SUITE_P(
    comment, field_editing,
    ::testing::Values(
        edit_case{"first_key_replaces", true, fresh(alphabet), typed("x"), later("x", 2)},
        edit_case{"typing_past_the_view_scrolls", true, fresh(""), typed(twenty_one),
                  later(twenty_one, 22, 2)},
        edit_case{"twenty_characters_leave_the_cursor_right_of_the_view", true, fresh(""),
                  typed(twenty_one.substr(0, 20)), later(twenty_one.substr(0, 20), 21)},
        edit_case{"right_from_the_column_after_the_view_scrolls", true, fresh(alphabet, 21),
                  keys({key::right}), later(alphabet, 22, 2)},
        edit_case{"right_stops_after_the_text", true, fresh(alphabet, 26, 7), keys({key::right}),
                  later(alphabet, 26, 7)},
        edit_case{"left_from_the_first_visible_scrolls", true, fresh(alphabet, 6, 6),
                  keys({key::left}), later(alphabet, 5, 5)},
        edit_case{"left_inside_the_view_does_not", true, fresh(alphabet, 7, 6), keys({key::left}),
                  later(alphabet, 6, 6)},
        edit_case{"backspace_scrolls_like_left", true, fresh(alphabet, 6, 6),
                  keys({key::backspace}), later("ABCDFGHIJKLMNOPQRSTUVWXY", 5, 5)},
        edit_case{"end_shows_the_last_twenty", true, fresh(alphabet), keys({key::end}),
                  later(alphabet, 26, 6)},
        edit_case{"end_within_the_view_keeps_it", true, fresh("abc"), keys({key::end}),
                  later("abc", 4)},
        edit_case{"home_brings_the_view_back", true, fresh(alphabet, 26, 6), keys({key::home}),
                  later(alphabet, 1, 1)},
        edit_case{"alt_d_empties_and_brings_the_view_back", true, fresh(alphabet, 26, 6),
                  keys({key::alt_d}), later("", 1, 1)},
        edit_case{"del_in_the_middle", true, fresh("abc", 2), keys({key::del}), later("ac", 2)},
        edit_case{"insert_in_the_middle", true, fresh("abc"), keys({key::right, key::ins, 'X'}),
                  later("aXbc", 3, 1, true)},
        edit_case{"overwrite_in_the_middle", true, fresh("abc"), keys({key::right, 'X'}),
                  later("aXc", 3)},
        edit_case{"ins_twice_is_overwrite_again", true, fresh("abc"), keys({key::ins, key::ins}),
                  later("abc", 1)},
        edit_case{"every_character_from_32_to_255", true, fresh(""),
                  keys({key::f1, ' ', 0xFF, 0x80}), later(" \xFF\x80", 4)},
        edit_case{"control_characters_are_not_typed", true, fresh("ab"),
                  keys({key::end, 1, 31, key::tab}), later("ab", 3)},
        edit_case{"insert_mode_with_sixty_refuses", true, later(sixty, 1, 1, true), typed("xyz"),
                  later(sixty, 1, 1, true), 3},
        edit_case{"insert_mode_fills_up_to_sixty", true, later(std::string(58, 'c'), 1, 1, true),
                  typed("xyz"), later("xy" + std::string(58, 'c'), 3, 1, true), 1},
        edit_case{"a_longer_stored_text_is_overwritten_up_to_sixty", true, later(seventy(), 60, 41),
                  typed("!?"), later(with(seventy(), 59, '!'), 61, 41), 1},
        edit_case{"a_paste_replaces_on_the_first_key", true, fresh(alphabet), pasted("xy"),
                  later("xy", 3)},
        edit_case{"a_paste_inserts_in_the_middle", true, later("abc", 2, 1, true), pasted("XY"),
                  later("aXYbc", 4, 1, true)},
        edit_case{"pasted_lines_are_one_text", true, fresh(""),
                  pasted("first note\rsecond note\rthird\r"),
                  later("first notesecond notethird", 27, 7)},
        edit_case{"a_paste_fills_up_to_sixty_and_refuses_the_rest_once", true,
                  later(std::string(57, 'c'), 1, 1, true), pasted("xy\0z\rabc"s),
                  later("xyz" + std::string(57, 'c'), 4, 1, true), 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(field_edit, a_set_text_is_cut_to_255_and_keeps_cursor_and_view_inside) {
  // Cursor and view start far beyond the empty text, so the first call shows that set_text leaves
  // them alone when the new text reaches that far.
  field_edit e{"", 40, 30};
  e.set_text(std::string(300, 'z'));
  // Of 300 characters 255 stay, and 40 and 30 both lie inside them. The extra parentheses keep the
  // macro from splitting the braced list at its commas.
  EXPECT_EQ(e, (field_edit{std::string(255, 'z'), 40, 30}));
  e.set_text("abc");
  // The cursor drops to 3 + 1 = 4, and the view follows because it may not begin right of the
  // cursor.
  EXPECT_EQ(e, (field_edit{"abc", 4, 4}));
  e.set_text("");
  // Even without text both stay at 1, the lowest position.
  EXPECT_EQ(e, (field_edit{"", 1, 1}));
}

}  // namespace
}  // namespace quintavo
