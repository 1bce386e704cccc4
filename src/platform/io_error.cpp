// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/io_error.h"

#include <cstdio>

namespace quintavo {

namespace {

// Builds the text of a runtime error as one terminated line, and takes the exception's what() from
// that same line with its ending cut off.
std::string describe(int number, std::string_view place) {
  std::string line = runtime_error_line(number, place);
  line.resize(line.size() - 3);  // without ".\r\n"
  return line;
}

}  // namespace

// The base is initialised before the members, so describe reads place before it is moved from.
io_error::io_error(int number, std::string place, contents_left left, std::string advice)
    : std::runtime_error(describe(number, place)),
      number_(number),
      place_(std::move(place)),
      left_(left),
      advice_(std::move(advice)) {}

std::string runtime_error_line(int number, std::string_view place) {
  char digits[16];
  // Pads to three digits: 5 becomes 005.
  std::snprintf(digits, sizeof digits, "%03d", number);
  return "Runtime error " + std::string(digits) + " at " +
         make_terminal_safe(place, locale_is_utf8()) + ".\r\n";
}

}  // namespace quintavo
