// A question to the person at the controlling terminal, whatever standard input and output are.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quintavo {

// Writes `question` on the terminal and reads one line of answer, without its line end. None
// when the process has no terminal, or the terminal ends (end of file, hang-up) first.
std::optional<std::string> ask_terminal(std::string_view question);

}  // namespace quintavo
