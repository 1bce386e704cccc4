// The fatal input/output error: a DOS error number and the place it happened.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/error_numbers.h"

namespace quintavo {

class io_error : public std::runtime_error {
 public:
  io_error(int number, std::string place);
  int number() const noexcept { return number_; }
  const std::string& place() const noexcept { return place_; }

 private:
  int number_;
  std::string place_;
};

// Throws io_error for `err` (an errno value) at `place`.
[[noreturn]] void throw_errno(int err, std::string place, bool names_path = false);

// "Runtime error NNN at PLACE.\r\n" with control characters in PLACE made visible; UTF-8 in
// PLACE stays only when the locale's character set (LC_CTYPE) is UTF-8.
std::string runtime_error_line(int number, std::string_view place);

// Control characters, DEL, the C1 controls U+0080-U+009F and bytes that are not well-formed
// UTF-8 become visible escapes (\x1B, \xC2\x9B, \xFF and so on); the rest stays. Without
// `keep_utf8` every byte above 127 becomes an escape too: to a terminal that is not UTF-8 a
// byte like the 9B of U+201B is a C1 control (CSI). The bytes of `also` are escaped too (a
// quote and the backslash, for text that stands between quotes).
std::string make_visible(std::string_view text, bool keep_utf8 = true, std::string_view also = {});

// Whether the locale's character set (LC_CTYPE) is UTF-8.
bool locale_is_utf8();

}  // namespace quintavo
