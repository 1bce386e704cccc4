// SPDX-License-Identifier: GPL-3.0-or-later
#include "screen/field_keys.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace quintavo::field_keys {

namespace {

// The view is compared with the cursor before the cursor moves; it scrolls only when the cursor is
// already on the first cell.
void left(field_edit& e, const field_limits& f) {
  if (e.cursor <= 1) return;
  if (f.scrolling && e.cursor == e.first_visible) --e.first_visible;
  --e.cursor;
}

// The cursor may stand one cell past the view before it scrolls: with width 5 and the view at 1 it
// reaches 6 freely, and the next step makes the view 2 and the cursor 7.
void right(field_edit& e, const field_limits& f) {
  if (e.cursor > static_cast<int>(e.text.size())) return;
  if (f.scrolling && e.cursor - e.first_visible >= f.width) ++e.first_visible;
  ++e.cursor;
}

// After left() the cursor is on the character to remove, and the view has already followed it.
void backspace(field_edit& e, const field_limits& f) {
  if (e.cursor <= 1) return;
  left(e, f);
  e.text.erase(static_cast<std::size_t>(e.cursor - 1), 1);
}

void del(field_edit& e, const field_limits&) {
  if (e.cursor <= static_cast<int>(e.text.size()))
    e.text.erase(static_cast<std::size_t>(e.cursor - 1), 1);
}

void home(field_edit& e, const field_limits& f) {
  e.cursor = 1;
  if (f.scrolling) e.first_visible = 1;
}

// Scrolls no further than needed to put the cursor just past the last cell: 12 characters in a
// width of 5 give cursor 13 and first visible 8.
void end(field_edit& e, const field_limits& f) {
  e.cursor = static_cast<int>(e.text.size()) + 1;
  if (f.scrolling && e.cursor - e.first_visible > f.width) e.first_visible = e.cursor - f.width;
}

void ins(field_edit& e, const field_limits&) { e.insert = !e.insert; }

void clear(field_edit& e, const field_limits&) {
  e.text.clear();
  e.cursor = 1;
  e.first_visible = 1;
}

// press() calls the table's function without a test, so Enter and Esc need one that changes
// nothing.
void nothing(field_edit&, const field_limits&) {}

struct key_binding {
  int code;
  void (*edit)(field_edit&, const field_limits&);
  step next;
};

// Keys not listed here, and not characters 32 to 255, only clear the first-key flag.
constexpr std::array<key_binding, 10> key_table{{
    {key::backspace, &backspace, step::go_on},
    {key::del, &del, step::go_on},
    {key::home, &home, step::go_on},
    {key::end, &end, step::go_on},
    {key::left, &left, step::go_on},
    {key::right, &right, step::go_on},
    {key::ins, &ins, step::go_on},
    {key::alt_d, &clear, step::go_on},
    {key::enter, &nothing, step::check},
    {key::esc, &nothing, step::leave},
}};

constexpr int first_typed = 32;
constexpr int last_typed = 255;
constexpr std::uint8_t unmappable_character = 0;  // in a paste: a character CP437 lacks

// Types one character under the field's rules; false when the field refuses it.
bool put(field_edit& e, const field_limits& f, std::uint8_t c) {
  const bool replacing = e.first_key && f.replace_on_first_key;
  // Inserting is limited by the text's length, overwriting only by the cursor's place. With a
  // maximum of 3 and "abc", overwriting at cursor 2 is allowed, but at cursor 4 it is refused, as
  // it would lengthen the text.
  const bool full = (e.insert && e.text.size() >= static_cast<std::size_t>(f.maximum_length)) ||
                    e.cursor > f.maximum_length;
  // A replacing character may go into a full field, since the old text is about to be cleared. The
  // filter is asked before that and still sees the old text, so a refusal leaves the text
  // untouched.
  if ((full && !replacing) || !f.accepts(e, c)) return false;
  if (replacing) clear(e, f);
  const auto at = static_cast<std::size_t>(e.cursor - 1);
  // At the end of the text there is nothing to overwrite, and the character is simply appended.
  if (!e.insert && at < e.text.size()) e.text.erase(at, 1);
  e.text.insert(at, 1, static_cast<char>(c));
  // This must follow the insert: right() does not step past the end of the text, so the character
  // has to be there first.
  right(e, f);
  return true;
}

// The table is searched before the character range, so a code listed there is never typed as text.
// An unlisted code outside the range is ignored without being refused.
outcome press(field_edit& e, const field_limits& f, int key) {
  outcome result;
  const auto* const found = std::find_if(key_table.begin(), key_table.end(),
                                         [key](const key_binding& b) { return b.code == key; });
  if (found != key_table.end()) {
    found->edit(e, f);
    result.next = found->next;
  } else if (key >= first_typed && key <= last_typed) {
    result.refused = !put(e, f, static_cast<std::uint8_t>(key));
  }
  // Cleared only now because put() reads the flag; a refused character clears it as well.
  e.first_key = false;
  return result;
}

// One refused character does not stop the paste: the rest is still tried, and the whole paste
// reports a single refusal. A paste that arrived cut counts as refused even if every character
// goes in.
outcome paste(field_edit& e, const field_limits& f, std::string_view text, bool cut) {
  bool refused = cut;
  for (const char ch : text) {
    const auto c = static_cast<std::uint8_t>(ch);
    if (c == unmappable_character) {
      refused = true;
    } else if (c >= first_typed) {
      if (!put(e, f, c)) refused = true;
    } else {
      // Skips the clearing below, so a control character at the start of a paste does not use up
      // the first-key replacement.
      continue;  // a control character
    }
    // Cleared inside the loop so that only the first character can replace the old text; otherwise
    // each one would wipe out the one before it.
    e.first_key = false;
  }
  return {step::go_on, refused};
}

}  // namespace

outcome take(field_edit& e, const field_limits& f, const input_event& in, click_tracker& clicks) {
  switch (in.type) {
    case input_event::kind::key: return press(e, f, in.key);
    case input_event::kind::paste: return paste(e, f, in.text, in.cut);
    // Typed all the same: the first-key flag goes, as for a character the field refuses.
    case input_event::kind::refused: e.first_key = false; return {step::go_on, true};
    case input_event::kind::mouse_press:
      // When the tracker reports true, the click ends the attempt as Enter does and the text goes
      // to the check.
      if (clicks.press(in.column, in.row, in.time_ms)) return {step::check, false};
      e.first_key = false;
      break;
    case input_event::kind::other_button_press: e.first_key = false; break;
    case input_event::kind::mouse_release:
    case input_event::kind::mouse_move:
    case input_event::kind::wheel:
    case input_event::kind::resize: break;  // the kit keeps a new size to itself
  }
  return {};
}

}  // namespace quintavo::field_keys
