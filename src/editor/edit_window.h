// SPDX-License-Identifier: GPL-3.0-or-later
// The per-file edit window of the walk: the box, the name line and the legend, the level and
// comment fields with their key tables and checks, the confirmation prompt and the compared
// save. The walk shows one program after the other in it; the browse screen opens it over its
// list for the program chosen.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "editor/editor.h"
#include "records/stored_record.h"
#include "screen/kit.h"

namespace quintavo {

// The walk's screen behind the window: filled, with the empty box.
void draw_edit_screen(kit& k);

struct edit_result {
  bool saved = false;           // Enter at the prompt saved; false: Esc (state.quit is set)
  record_fingerprint replaced;  // what the record held when the saved values were loaded
  std::int16_t level = 0;       // as saved
  std::string comment;
};

// How the window takes a record that was opened and does not read, and one another program
// changed while it was open. The walk's: the first ends the edit, the second is shown again.
struct edit_choices {
  enum class unreadable : std::uint8_t { ends_the_edit, edited_anew };
  enum class changed : std::uint8_t { shown_again, typed_kept };
  unreadable unreadable_record = unreadable::ends_the_edit;
  changed changed_meanwhile = changed::shown_again;
  // Asked before the save: why it must not be made (said in a notice, the edit then ends as on
  // Esc), or empty. The walk asks nothing.
  std::function<std::string()> refusal_before_save;
};

// One program in the window drawn by draw_edit_screen: its record loaded (throws its io_error
// when it cannot be read, unless it is edited anew), the fields, the prompt; Backspace there
// takes the fields again, and a record another program changed meanwhile is shown again as it
// is stored now (or, its values kept as typed, said under the legend before the prompt asks
// again). Throws io_error when the save fails.
edit_result edit_in_window(kit& k, editor_state& state, const std::string& name,
                           const edit_choices& choices = {});

}  // namespace quintavo
