// SPDX-License-Identifier: GPL-3.0-or-later
// The program's own lines on standard error: each line of a text as "quintavo: LINE".
#pragma once

#include <cstdio>
#include <string_view>

namespace quintavo {

// Writes every line of `lines` (separated by LF; none for an empty text) to `to` after
// "quintavo: ", and flushes it. A failed write is let go: there is nowhere left to say it.
void say_lines(std::FILE* to, std::string_view lines);

}  // namespace quintavo
