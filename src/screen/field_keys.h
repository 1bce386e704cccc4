// The entry fields' key table and the editing it drives; internal to the screen kit.
#pragma once

#include <cstdint>
#include <string_view>

#include "screen/entry_field.h"

namespace quintavo {

struct field_keys {
  // What a key does to the attempt in hand.
  enum class step : std::uint8_t { go_on, check, leave };

  // Handles one key press by the table; every key clears the first-key flag.
  static step handle(entry_field& f, int key);

  static step backspace(entry_field& f);
  static step del(entry_field& f);
  static step home(entry_field& f);
  static step end(entry_field& f);
  static step left(entry_field& f);
  static step right(entry_field& f);
  static step ins(entry_field& f);
  static step clear(entry_field& f);
  static step enter(entry_field& f);
  static step esc(entry_field& f);
  static step type(entry_field& f, std::uint8_t c);
  // Pasted text: typed character by character, control characters left out, one beep for
  // all it refuses (a cut paste's dropped rest included); it never ends the attempt.
  static step paste(entry_field& f, std::string_view text, bool cut);

 private:
  // Types one character under the field's rules; false when the field refuses it.
  static bool put(entry_field& f, std::uint8_t c);
};

}  // namespace quintavo
