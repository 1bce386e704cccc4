// SPDX-License-Identifier: GPL-3.0-or-later
// A question to the person at the controlling terminal, whatever standard input and output are.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quintavo {

// Writes `question` on the terminal and reads one line of answer, without its line end. None
// when the process has no terminal, the terminal ends (end of file, hang-up) first, or a stop
// is noted meanwhile (noted_stops.h). After a suspend and continue the question is asked again.
std::optional<std::string> ask_terminal(std::string_view question);

}  // namespace quintavo
