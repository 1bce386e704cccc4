// SPDX-License-Identifier: GPL-3.0-or-later
// Outside bytes made safe to show in a message: nothing in them acts on a terminal.
#pragma once

#include <string>
#include <string_view>

namespace quintavo {

// Control characters, DEL, the C1 controls U+0080-U+009F and bytes that are not well-formed
// UTF-8 become visible escapes (\x1B, \xC2\x9B, \xFF and so on); the rest stays. Without
// `keep_utf8` every byte above 127 becomes an escape too: to a terminal that is not UTF-8 a
// byte like the 9B of U+201B is a C1 control (CSI). The bytes of `also` are escaped too (a
// quote and the backslash, for text that stands between quotes).
std::string make_terminal_safe(std::string_view text, bool keep_utf8 = true,
                               std::string_view also = {});

}  // namespace quintavo
