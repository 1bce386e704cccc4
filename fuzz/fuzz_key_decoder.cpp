// Any mix of typed characters, special keys and silences: the decoder must never crash or
// grow without bound, every code it gives is a DOS key code, and a silence long enough
// always brings it back to rest.
#include <cstdint>
#include <cstdlib>

#include "screen/key_decoder.h"

namespace {

constexpr int last_dos_code = 256 + 255;

void drain(quintavo::key_decoder& decoder) {
  int taken = 0;
  while (auto result = decoder.next()) {
    if (result->type == quintavo::key_decoder::result::kind::key &&
        (result->code < 0 || result->code > last_dos_code))
      std::abort();
    if (++taken > 64) std::abort();  // one input step can never give this many keys
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Bytes as operations: the top two bits pick the kind, the rest the value.
  quintavo::key_decoder decoder(100, 500);
  long long now = 0;
  for (std::size_t i = 0; i < size; ++i) {
    const std::uint8_t op = data[i];
    const std::uint8_t value = op & 0x3F;
    switch (op >> 6) {
      case 0:  // an ASCII character, control characters and ESC included
      case 1:
        decoder.feed_char(op & 0x7F, now);
        break;
      case 2:
        if (value < 50) {
          const auto key = static_cast<quintavo::special_key>(
              value % (static_cast<int>(quintavo::special_key::back_tab) + 1));
          decoder.feed_key(key, static_cast<quintavo::key_modifier>(value % 4), now);
        } else if (value < 56) {
          decoder.feed_unknown(now);
        } else {
          decoder.feed_char(0x80 + value * 997u, now);  // a character beyond ASCII
        }
        break;
      default:  // silence of 0 to 630 ms
        now += value * 10;
        decoder.idle(now);
        break;
    }
    drain(decoder);
  }
  now += 10'000;
  decoder.idle(now);
  drain(decoder);
  if (decoder.wait_ms(now) != -1) std::abort();
  return 0;
}
