// Any mix of raw bytes, typed characters, special keys, paste brackets and silences: the
// decoder must never crash or grow without bound, every code it gives is a DOS key code,
// every paste is no longer than its cap and holds no control character, and a silence long
// enough always brings it back to rest. Once a paste has begun, nothing is a key until it
// ends, and it ends only at its end bracket or after its silence, however long it runs.
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "terminal/key_decoder.h"

namespace {

using quintavo::key_decoder;

constexpr int last_dos_code = 256 + 255;
constexpr std::size_t paste_cap = 64;
constexpr long long paste_silence_ms = 1000;
constexpr std::string_view paste_end = "\x1b[201~";
constexpr char not_a_byte = 0;  // what a decoded key or character is among the bytes fed

// What the decoder was given since the paste in hand began.
struct paste_watch {
  bool pasting = false;
  std::string last_fed;  // its last bytes, as far as the end bracket's length
  long long last_ms = 0;
};

void check_results(key_decoder& decoder, bool was_pasting) {
  using kind = key_decoder::result::kind;
  int taken = 0;
  int pastes = 0;
  while (auto result = decoder.next()) {
    if (result->type == kind::key && (result->code < 0 || result->code > last_dos_code))
      std::abort();
    if (was_pasting && result->type != kind::paste) std::abort();  // a key out of a paste
    if (result->type == kind::paste) {
      if (result->text.size() > paste_cap) std::abort();
      for (const char c : result->text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte != key_decoder::unmappable && (byte < 32 || byte == 127)) std::abort();
      }
      if (was_pasting && ++pastes > 1) std::abort();
    }
    if (++taken > 64) std::abort();  // one input step can never give this many keys
  }
}

// One input step: `fed` is the byte it gives the decoder, or not_a_byte; a silence gives none.
template <class Step>
void step(key_decoder& decoder, paste_watch& watch, long long now, bool silence, char fed,
          Step&& input) {
  const bool was_pasting = decoder.pasting();
  input();
  if (was_pasting && !silence) {
    watch.last_fed += fed;
    if (watch.last_fed.size() > paste_end.size()) watch.last_fed.erase(0, 1);
  }
  if (was_pasting && !decoder.pasting()) {
    const bool at_end_bracket = !silence && watch.last_fed == paste_end;
    const bool after_silence = silence && now - watch.last_ms >= paste_silence_ms;
    if (!at_end_bracket && !after_silence) std::abort();  // the paste ended early
  }
  if (!silence) watch.last_ms = now;
  if (!was_pasting && decoder.pasting()) watch.last_fed.clear();
  check_results(decoder, was_pasting);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Bytes as operations: 0xFF takes the next byte as a raw byte from the terminal, 0xFE and
  // 0xFD send a paste's opening and closing bracket; otherwise the top two bits pick the
  // kind, the rest the value. A first byte 0xFC reads bytes as a one-byte character set,
  // 0xFB through the C library's decoder (in C.UTF-8).
  key_decoder decoder(100, 500, paste_silence_ms, paste_cap);
  std::size_t i = 0;
  if (size > 0 && data[0] == 0xFC) {
    decoder.use_encoding(quintavo::byte_encoding::single_byte(quintavo::latin1_high_bytes()));
    ++i;
  } else if (size > 0 && data[0] == 0xFB) {
    if (std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr)
      decoder.use_encoding(quintavo::byte_encoding::multibyte());
    ++i;
  }
  paste_watch watch;
  long long now = 0;
  for (; i < size; ++i) {
    const std::uint8_t op = data[i];
    const std::uint8_t value = op & 0x3F;
    if (op == 0xFF && i + 1 < size) {
      const std::uint8_t byte = data[++i];
      step(decoder, watch, now, false, static_cast<char>(byte),
           [&] { decoder.feed_byte(byte, now); });
      continue;
    }
    if (op == 0xFE || op == 0xFD) {
      for (const char c : std::string_view(op == 0xFE ? "\x1b[200~" : "\x1b[201~"))
        step(decoder, watch, now, false, c,
             [&] { decoder.feed_byte(static_cast<unsigned char>(c), now); });
      continue;
    }
    switch (op >> 6) {
      case 0:  // an ASCII character, control characters and ESC included
      case 1: {
        const char c = static_cast<char>(op & 0x7F);
        step(decoder, watch, now, false, c,
             [&] { decoder.feed_char(static_cast<unsigned char>(c), now); });
        break;
      }
      case 2:
        if (value < 50) {
          const auto key = static_cast<quintavo::special_key>(
              value % (static_cast<int>(quintavo::special_key::back_tab) + 1));
          step(decoder, watch, now, false, not_a_byte,
               [&] { decoder.feed_key(key, static_cast<quintavo::key_modifier>(value % 4), now); });
        } else if (value < 56) {
          step(decoder, watch, now, false, not_a_byte, [&] { decoder.feed_unknown(now); });
        } else {
          step(decoder, watch, now, false, not_a_byte,
               [&] { decoder.feed_char(0x80 + value * 997u, now); });  // beyond ASCII
        }
        break;
      default:  // silence of 0 to 630 ms
        now += value * 10;
        step(decoder, watch, now, true, not_a_byte, [&] { decoder.idle(now); });
        break;
    }
  }
  now += 10'000;
  step(decoder, watch, now, true, not_a_byte, [&] { decoder.idle(now); });
  if (decoder.wait_ms(now) != -1) std::abort();
  return 0;
}
