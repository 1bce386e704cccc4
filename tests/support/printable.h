// SPDX-License-Identifier: GPL-3.0-or-later
// Bytes as a failing test shows them: the one form every test's messages use.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace quintavo::testing_support {

// Whether a line end stays one (a terminal's transcript) or is shown as \x0A like any control.
enum class line_ends { escaped, kept };

// ESC as \e, every other control byte and every byte above 126 as \xNN, the rest as it is.
inline std::string printable(std::string_view bytes, line_ends lf = line_ends::escaped) {
  std::string out;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == 27) {
      out += "\\e";
    } else if ((byte >= 32 && byte < 127) || (c == '\n' && lf == line_ends::kept)) {
      out += c;
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", byte);
      out += hex;
    }
  }
  return out;
}

}  // namespace quintavo::testing_support
