// SPDX-License-Identifier: GPL-3.0-or-later
#include "screen/entry_field.h"

#include <algorithm>

#include "screen/keys.h"
#include "screen/notice_window.h"

namespace quintavo {

namespace {

constexpr std::uint8_t pad_character = 250;  // the centred dot

}  // namespace

// The kit is held by pointer and must outlive the field.
entry_field::entry_field(kit& k, int column, int row, std::uint8_t width)
    : width_(width), kit_(&k), defaults_(k.defaults()), column_(column), row_(row) {}

void entry_field::set_label(std::string_view text) {
  label_.assign(text.substr(0, std::min(text.size(), field_edit::capacity)));
}

void entry_field::set_message(int column, int row, std::string_view text) {
  message_column_ = column;
  message_row_ = row;
  message_.assign(text.substr(0, std::min(text.size(), field_edit::capacity)));
}

void entry_field::set_options(std::uint8_t options) { options_ = options; }

// The limits are taken once, before the loop, so options and ranges must be set before the call.
// Leaving with Esc restores nothing: the edited text stays in `edit_`, and the field and its
// message stay on the screen as last drawn.
entry_field::ending entry_field::activate() {
  const field_limits rules = limits();
  click_tracker clicks;
  for (;;) {
    begin_attempt();
    field_keys::step step = field_keys::step::go_on;
    while (step == field_keys::step::go_on) {
      const field_keys::outcome done = field_keys::take(edit_, rules, kit_->wait_event(), clicks);
      if (done.refused) kit_->beep();
      draw(field_state::entered);
      show_cursor();
      step = done.next;
    }
    if (step == field_keys::step::leave) return ending::left;
    const field_verdict verdict = check();
    if (verdict.passed) {
      finish_accepted();
      return ending::accepted;
    }
    // The text and cursor survive a failed check. The next attempt sets the first-key flag again,
    // so in a field that replaces on the first key, the next character accepted as that key
    // replaces the refused value.
    show_notice(*kit_, verdict.notice_title, verdict.notice_lines);
  }
}

void entry_field::begin_attempt() {
  draw(field_state::entered);
  // The message takes the attributes its cells already have.
  put_chars(kit_->grid(), message_column_, message_row_, message_);
  edit_.first_key = true;
  show_cursor();
}

void entry_field::finish_accepted() {
  draw(field_state::accepted);
  // Blanks exactly the message's own length and leaves the attributes alone; whatever characters
  // stood there before the message are not brought back.
  put_chars(kit_->grid(), message_column_, message_row_, std::string(message_.size(), ' '));
}

void entry_field::draw(field_state state) {
  const bool accepted = state == field_state::accepted;
  std::string view;
  // `first_visible` counts from 1. The test below keeps substr from throwing on a start beyond the
  // text's end.
  const auto from = static_cast<std::size_t>(edit_.first_visible - 1);
  if (from < edit_.text.size()) view = edit_.text.substr(from, width_);
  // The view is always the full width, so cells left by a longer text are covered: "abc" in a
  // field of 5 is followed by two pad characters.
  view.resize(width_, static_cast<char>(pad_character));
  put_text(kit_->grid(), column_, row_,
           accepted ? defaults_.field_accepted : defaults_.field_entered, view);

  // The '~' marks take no cell and are not counted. One cell stays free between label and field:
  // "~N~ame" shows 4 characters, so before a field at column 20 it starts at 15 and ends at 18.
  const auto shown_length = static_cast<int>(label_.size()) -
                            static_cast<int>(std::count(label_.begin(), label_.end(), '~'));
  const int label_column = std::max(1, column_ - 1 - shown_length);
  put_marked_text(kit_->grid(), label_column, row_,
                  accepted ? defaults_.label_highlight_accepted : defaults_.label_highlight_entered,
                  accepted ? defaults_.label_normal_accepted : defaults_.label_normal_entered,
                  label_);
}

void entry_field::show_cursor() {
  kit_->set_cursor_shape(edit_.insert ? cursor_shape::insert : cursor_shape::overwrite);
  // With the field at column 20, cursor 7 and first visible character 3, the cursor stands at
  // column 24. It may also stand one cell right of the field, when the text before it fills the
  // view.
  kit_->move_cursor(column_ + edit_.cursor - edit_.first_visible, row_);
}

}  // namespace quintavo
