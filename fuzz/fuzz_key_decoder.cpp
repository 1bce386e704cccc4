// Any mix of raw bytes, typed characters, special keys, paste brackets and silences: the
// decoder must never crash or grow without bound, every code it gives is a DOS key code,
// every paste is no longer than its cap and holds no control character, and a silence long
// enough always brings it back to rest.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "terminal/key_decoder.h"

namespace {

constexpr int last_dos_code = 256 + 255;
constexpr std::size_t paste_cap = 64;

void drain(quintavo::key_decoder& decoder) {
  using kind = quintavo::key_decoder::result::kind;
  int taken = 0;
  while (auto result = decoder.next()) {
    if (result->type == kind::key && (result->code < 0 || result->code > last_dos_code))
      std::abort();
    if (result->type == kind::paste) {
      if (result->text.size() > paste_cap) std::abort();
      for (const char c : result->text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte != quintavo::key_decoder::unmappable && (byte < 32 || byte == 127)) std::abort();
      }
    }
    if (++taken > 64) std::abort();  // one input step can never give this many keys
  }
}

void feed_bytes(quintavo::key_decoder& decoder, std::string_view bytes, long long now) {
  for (const char c : bytes) {
    decoder.feed_byte(static_cast<unsigned char>(c), now);
    drain(decoder);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Bytes as operations: 0xFF takes the next byte as a raw byte from the terminal, 0xFE and
  // 0xFD send a paste's opening and closing bracket; otherwise the top two bits pick the
  // kind, the rest the value. A first byte 0xFC reads bytes as a one-byte character set.
  quintavo::key_decoder decoder(100, 500, 500, paste_cap);
  std::size_t i = 0;
  if (size > 0 && data[0] == 0xFC) {
    decoder.use_single_byte(quintavo::latin1_high_bytes());
    ++i;
  }
  long long now = 0;
  for (; i < size; ++i) {
    const std::uint8_t op = data[i];
    const std::uint8_t value = op & 0x3F;
    if (op == 0xFF && i + 1 < size) {
      decoder.feed_byte(data[++i], now);
      drain(decoder);
      continue;
    }
    if (op == 0xFE || op == 0xFD) {
      feed_bytes(decoder, op == 0xFE ? "\x1b[200~" : "\x1b[201~", now);
      continue;
    }
    switch (op >> 6) {
      case 0:  // an ASCII character, control characters and ESC included
      case 1: decoder.feed_char(op & 0x7F, now); break;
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
