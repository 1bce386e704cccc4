// UTF-8 as the outside world sends it: one well-formed sequence at a time.
#pragma once

#include <cstddef>
#include <string_view>

namespace quintavo {

// The sequence at `text[i]`: its code point and its length in bytes; length 0 when it is not
// well formed (a stray or cut-short byte, an overlong form, a surrogate, beyond U+10FFFF).
struct utf8_step {
  char32_t code_point = 0;
  std::size_t length = 0;
};
utf8_step decode_utf8(std::string_view text, std::size_t i);

}  // namespace quintavo
