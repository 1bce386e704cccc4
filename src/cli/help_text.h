// SPDX-License-Identifier: GPL-3.0-or-later
// The help, from the table of modes: the whole of --help (usage lines, every mode and option,
// notes, examples, the exit statuses of each mode) and the short form of -h.
#pragma once

#include <string>

namespace quintavo {

// The whole text of --help: the usage lines, every mode and option, and the rest.
std::string help_text();

// The short form -h prints: a line for each mode and option, fewer lines than a screen has,
// and where the rest is.
std::string brief_help_text();

}  // namespace quintavo
