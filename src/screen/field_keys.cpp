#include "screen/field_keys.h"

#include <algorithm>
#include <array>

#include "screen/keys.h"

namespace quintavo {

namespace {

struct key_binding {
  int code;
  field_keys::step (*handler)(entry_field&);
};

// Keys not listed here, and not characters 32 to 255, only clear the first-key flag.
constexpr std::array<key_binding, 10> key_table{{
    {key::backspace, &field_keys::backspace},
    {key::del, &field_keys::del},
    {key::home, &field_keys::home},
    {key::end, &field_keys::end},
    {key::left, &field_keys::left},
    {key::right, &field_keys::right},
    {key::ins, &field_keys::ins},
    {key::alt_d, &field_keys::clear},
    {key::enter, &field_keys::enter},
    {key::esc, &field_keys::esc},
}};

constexpr int first_typed = 32;
constexpr int last_typed = 255;
constexpr std::uint8_t unmappable_character = 0;  // in a paste: a character CP437 lacks

}  // namespace

field_keys::step field_keys::handle(entry_field& f, int key) {
  step result = step::go_on;
  const auto* const found = std::find_if(key_table.begin(), key_table.end(),
                                         [key](const key_binding& b) { return b.code == key; });
  if (found != key_table.end())
    result = found->handler(f);
  else if (key >= first_typed && key <= last_typed)
    result = type(f, static_cast<std::uint8_t>(key));
  f.first_key_ = false;
  f.place_cursor();
  return result;
}

field_keys::step field_keys::left(entry_field& f) {
  if (f.cursor_ > 1) {
    if (f.scrolling_ && f.cursor_ == f.first_visible_) {
      --f.first_visible_;
      f.draw(false);
    }
    --f.cursor_;
  }
  return step::go_on;
}

field_keys::step field_keys::right(entry_field& f) {
  if (f.cursor_ <= static_cast<int>(f.text_.size())) {
    if (f.scrolling_ && f.cursor_ - f.first_visible_ >= f.width_) {
      ++f.first_visible_;
      f.draw(false);
    }
    ++f.cursor_;
  }
  return step::go_on;
}

field_keys::step field_keys::backspace(entry_field& f) {
  if (f.cursor_ > 1) {
    left(f);
    f.text_.erase(static_cast<std::size_t>(f.cursor_ - 1), 1);
    f.draw(false);
  }
  return step::go_on;
}

field_keys::step field_keys::del(entry_field& f) {
  if (f.cursor_ <= static_cast<int>(f.text_.size())) {
    f.text_.erase(static_cast<std::size_t>(f.cursor_ - 1), 1);
    f.draw(false);
  }
  return step::go_on;
}

field_keys::step field_keys::home(entry_field& f) {
  f.cursor_ = 1;
  if (f.scrolling_ && f.first_visible_ != 1) {
    f.first_visible_ = 1;
    f.draw(false);
  }
  return step::go_on;
}

field_keys::step field_keys::end(entry_field& f) {
  f.cursor_ = static_cast<int>(f.text_.size()) + 1;
  if (f.scrolling_ && f.cursor_ - f.first_visible_ > f.width_) {
    f.first_visible_ = f.cursor_ - f.width_;
    f.draw(false);
  }
  return step::go_on;
}

field_keys::step field_keys::ins(entry_field& f) {
  f.insert_ = !f.insert_;
  f.show_shape();
  return step::go_on;
}

field_keys::step field_keys::clear(entry_field& f) {
  f.text_.clear();
  f.cursor_ = 1;
  f.first_visible_ = 1;
  f.draw(false);
  return step::go_on;
}

field_keys::step field_keys::enter(entry_field&) { return step::check; }

field_keys::step field_keys::esc(entry_field&) { return step::leave; }

field_keys::step field_keys::type(entry_field& f, std::uint8_t c) {
  if (!put(f, c)) f.kit_->beep();
  return step::go_on;
}

field_keys::step field_keys::paste(entry_field& f, std::string_view text, bool cut) {
  bool refused = cut;
  for (const char ch : text) {
    const auto c = static_cast<std::uint8_t>(ch);
    if (c == unmappable_character) {
      refused = true;
    } else if (c >= first_typed) {
      if (!put(f, c)) refused = true;
    } else {
      continue;  // a control character
    }
    f.first_key_ = false;
  }
  if (refused) f.kit_->beep();
  f.place_cursor();
  return step::go_on;
}

bool field_keys::put(entry_field& f, std::uint8_t c) {
  const bool replacing = f.first_key_ && (f.options_ & field_option::replace_on_first_key) != 0;
  const bool full = (f.insert_ && f.text_.size() >= f.maximum_length_) ||
                    f.cursor_ > static_cast<int>(f.maximum_length_);
  if ((full && !replacing) || !f.accepts(c)) return false;
  if (replacing) {
    f.text_.clear();
    f.cursor_ = 1;
    f.first_visible_ = 1;
  }
  const auto at = static_cast<std::size_t>(f.cursor_ - 1);
  if (!f.insert_ && at < f.text_.size()) f.text_.erase(at, 1);
  f.text_.insert(at, 1, static_cast<char>(c));
  right(f);
  f.draw(false);
  return true;
}

}  // namespace quintavo
