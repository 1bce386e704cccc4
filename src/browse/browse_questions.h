// SPDX-License-Identifier: GPL-3.0-or-later
// What the browse screen asks on the line under the list: its own questions (y or Enter, n or
// Esc, what each does said) and the batch's level, comment and question.
#pragma once

#include <string>
#include <string_view>

#include "browse/browse_changes.h"
#include "browse/browse_list.h"
#include "browse/browse_view.h"
#include "screen/kit.h"

namespace quintavo {

// The screen a question is asked on.
struct browse_screen_parts {
  kit& k;
  browse_list& list;
  browse_status& status;
  const browse_palette& palette;
};

// What each answer does, in a word.
struct answers {
  std::string_view yes;
  std::string_view no;
};

// True for y or Enter, false for n or Esc; any other key beeps. The status line is clear after.
bool ask_on_status_line(const browse_screen_parts& on, const std::string& question, answers words);

// The level and the comment for every marked row, then the question how many; nothing is written
// unless it is answered yes. What came of it is the status line's notice.
void prompt_and_set_marked(const browse_screen_parts& on, browse_changes& changes);

}  // namespace quintavo
