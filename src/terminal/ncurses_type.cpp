// SPDX-License-Identifier: GPL-3.0-or-later
// Apart from the backend: <term.h> defines the capability names (columns, lines, ...) as macros.
#include <curses.h>
#include <term.h>
#include <unistd.h>

namespace quintavo {

// Asked before newterm, which keeps the screen it allocated when the type is unknown.
bool terminfo_knows_terminal() {
  int error = 0;
  if (setupterm(nullptr, STDOUT_FILENO, &error) != OK) return error == 1;  // 1: known, hardcopy
  del_curterm(cur_term);
  return true;
}

namespace ncurses_detail {
void terminfo_put(const char* sequence, int (*put)(int)) { tputs(sequence, 1, put); }
}  // namespace ncurses_detail

}  // namespace quintavo
