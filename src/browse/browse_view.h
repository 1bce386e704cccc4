// SPDX-License-Identifier: GPL-3.0-or-later
// How the browse screen looks: the title line, the framed list with its column heads, the line of
// the search, filter and marks, and the line of keys, drawn from the list into the grid. The
// backend sends only the cells that changed.
#pragma once

#include <string>

#include "browse/browse_list.h"
#include "screen/cells.h"

namespace quintavo {

// What the lines under the list show besides the list itself.
struct browse_status {
  enum class input : std::uint8_t { none, search, filter };
  input typing = input::none;
  std::string search;       // the search text, typed or kept for n and N
  std::string filter_text;  // as typed
  std::string run_directory;
  std::string notice;  // one line, until the next key
  // What to press, after the notice: never cut (the notice is, before it).
  std::string notice_keys;
};

struct browse_palette {
  std::uint8_t title, frame, heads, row, selected, match, problem, absent, status, key, keys;
};
browse_palette colour_palette();
browse_palette monochrome_palette();

// The screen's rows: the list's lines lie between the frame's top and bottom.
inline constexpr int browse_first_line = 3;
int browse_view_height(const screen& s);

void draw_browse(screen& s, const browse_list& list, const browse_status& status,
                 const browse_palette& palette);

// The last column the notice may take on the status line, before the filter and the marks.
int status_last_notice_column(const screen& s, const browse_list& list,
                              const browse_status& status);

// The column the cursor stands in on the status line while a search or filter is typed.
int status_cursor_column(const screen& s, const browse_status& status);

}  // namespace quintavo
