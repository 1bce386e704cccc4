// SPDX-License-Identifier: GPL-3.0-or-later
// The entry fields' key table: what a key, a paste or a mouse button does to the editing
// state. It draws nothing; the field draws the state afterwards.
#pragma once

#include <cstdint>

#include "screen/field_edit.h"
#include "screen/keys.h"

namespace quintavo::field_keys {

// What an input does to the attempt in hand.
enum class step : std::uint8_t { go_on, check, leave };

struct outcome {
  step next = step::go_on;
  bool refused = false;  // one refusal beep is due
  friend bool operator==(const outcome&, const outcome&) = default;
};

// Keys by the table: every key clears the first-key flag; Enter and a left double click end
// the attempt with the check, Esc ends the entry. Pasted text is typed character by
// character, control characters left out, with one refusal for all it refuses (a cut
// paste's dropped rest included); it never ends the attempt. Any other button only clears
// the first-key flag; a refused character is refused as a character the field refuses.
outcome take(field_edit& e, const field_limits& f, const input_event& in, click_tracker& clicks);

}  // namespace quintavo::field_keys
