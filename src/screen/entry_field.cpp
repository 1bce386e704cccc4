#include "screen/entry_field.h"

#include <algorithm>

#include "screen/field_keys.h"
#include "screen/keys.h"

namespace quintavo {

entry_field::entry_field(kit& k, std::uint8_t column, std::uint8_t row, std::uint8_t width,
                         std::uint8_t maximum_length, bool scrolling)
    : kit_(&k),
      defaults_(k.defaults()),
      column_(column),
      row_(row),
      width_(width),
      maximum_length_(maximum_length),
      scrolling_(scrolling),
      insert_(defaults_.insert_mode),
      options_(defaults_.options) {}

void entry_field::set_label(std::string_view text) {
  label_.assign(text.substr(0, std::min(text.size(), text_capacity)));
}

void entry_field::set_message(std::uint8_t column, std::uint8_t row, std::string_view text) {
  message_column_ = column;
  message_row_ = row;
  message_.assign(text.substr(0, std::min(text.size(), text_capacity)));
}

void entry_field::set_options(std::uint8_t options) { options_ = options; }

void entry_field::activate() {
  click_tracker clicks;
  for (;;) {
    begin_attempt();
    field_keys::step step = field_keys::step::go_on;
    while (step == field_keys::step::go_on) {
      const input_event e = kit_->wait_event();
      switch (e.type) {
        case input_event::kind::key: step = field_keys::handle(*this, e.key); break;
        case input_event::kind::mouse_press:
          if (clicks.press(e.column, e.row, e.time_ms))
            step = field_keys::step::check;
          else
            first_key_ = false;
          break;
        case input_event::kind::other_button_press: first_key_ = false; break;
        case input_event::kind::paste: step = field_keys::paste(*this, e.text, e.cut); break;
        case input_event::kind::mouse_release:
        case input_event::kind::mouse_move: break;
      }
    }
    if (step == field_keys::step::leave) return;
    if (check()) {
      finish_accepted();
      return;
    }
  }
}

void entry_field::begin_attempt() {
  draw(false);
  write_message(message_);
  first_key_ = true;
  show_shape();
  place_cursor();
}

void entry_field::finish_accepted() {
  draw(true);
  write_message(std::string(message_.size(), ' '));
}

void entry_field::draw(bool accepted) {
  std::string view;
  const auto from = static_cast<std::size_t>(first_visible_ - 1);
  if (from < text_.size()) view = text_.substr(from, width_);
  view.resize(width_, static_cast<char>(defaults_.pad_character));
  put_text(kit_->grid(), column_, row_,
           accepted ? defaults_.field_accepted : defaults_.field_entered, view);

  const auto shown_length = static_cast<int>(label_.size()) -
                            static_cast<int>(std::count(label_.begin(), label_.end(), '~'));
  const int label_column = std::max(1, column_ - 1 - shown_length);
  put_marked_text(kit_->grid(), static_cast<std::uint8_t>(label_column), row_,
                  accepted ? defaults_.label_highlight_accepted : defaults_.label_highlight_entered,
                  accepted ? defaults_.label_normal_accepted : defaults_.label_normal_entered,
                  label_);
}

void entry_field::write_message(std::string_view text) {
  if (defaults_.message_attribute == 0)
    put_chars(kit_->grid(), message_column_, message_row_, text);
  else
    put_text(kit_->grid(), message_column_, message_row_, defaults_.message_attribute, text);
}

void entry_field::place_cursor() { kit_->move_cursor(column_ + cursor_ - first_visible_, row_); }

void entry_field::show_shape() {
  kit_->set_cursor_shape(insert_ ? cursor_shape::insert : cursor_shape::overwrite);
}

}  // namespace quintavo
