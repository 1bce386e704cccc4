// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/said_lines.h"

namespace quintavo {

// Writes a text line by line behind the program's prefix; a closing LF adds no line, while
// "a\n\nb" gives three, the middle one empty.
void say_lines(std::FILE* to, std::string_view lines) {
  for (std::size_t start = 0; start < lines.size();) {
    std::size_t end = lines.find('\n', start);
    if (end == std::string_view::npos) end = lines.size();
    std::fprintf(to, "quintavo: %.*s\n", static_cast<int>(end - start), lines.data() + start);
    start = end + 1;
  }
  std::fflush(to);
}

}  // namespace quintavo
