// SPDX-License-Identifier: GPL-3.0-or-later
// Any mix of raw bytes, typed characters, key sequences, paste brackets and silences, in reads
// of any length: the decoder must never crash or grow without bound, every code it gives is
// a DOS key code, every mouse report names a cell,
// every paste is no longer than its cap and holds no control character (127 only for a house
// that was pasted), and a silence long
// enough always brings it back to rest. Once a paste has begun, nothing is a key until it
// ends, and it ends only at its end bracket or after its silence, however long it runs.
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "terminal/key_decoder.h"
#include "terminal/key_table.h"
#include "text/utf8.h"

namespace {

using quintavo::key_decoder;

constexpr int last_dos_code = 256 + 255;
constexpr std::size_t paste_cap = 64;
constexpr long long paste_silence_ms = 1000;
constexpr std::string_view paste_end = "\x1b[201~";
constexpr std::string_view house_utf8 = "\u2302";  // the house, typed as 127
constexpr char not_a_byte = 0;  // what a decoded key or character is among the bytes fed

// What the decoder was given since the paste in hand began.
struct paste_watch {
  bool pasting = false;
  std::string last_fed;  // its last bytes, as far as the end bracket's length
  long long last_ms = 0;
  int houses_fed = 0;  // how many times the house's bytes came in it
};

void check_results(key_decoder& decoder, bool was_pasting, int houses_fed) {
  using kind = key_decoder::result::kind;
  int taken = 0;
  int pastes = 0;
  while (auto result = decoder.next()) {
    if (result->type == kind::key && (result->code < 0 || result->code > last_dos_code))
      std::abort();
    if (result->type == kind::mouse && (result->mouse.column < 1 || result->mouse.row < 1 ||
                                        result->mouse.button < 0 || result->mouse.button > 3))
      std::abort();
    if (was_pasting && result->type != kind::paste) std::abort();  // a key out of a paste
    if (result->type == kind::paste) {
      if (result->text.size() > paste_cap) std::abort();
      int houses = 0;
      for (const char c : result->text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte != key_decoder::unmappable && byte < 32) std::abort();
        if (byte == 127) ++houses;
      }
      if (houses > houses_fed) std::abort();  // a DEL let through as text
      if (was_pasting && ++pastes > 1) std::abort();
    }
    if (++taken > 64) std::abort();  // one input step can never give this many results
  }
}

// One input step: one byte added, or a silence.
void step(key_decoder& decoder, paste_watch& watch, long long now, bool silence, char fed) {
  const bool was_pasting = decoder.pasting();
  if (silence)
    decoder.timeout(now);
  else
    decoder.add(std::string_view(&fed, 1), now);
  if (was_pasting && !silence) {
    watch.last_fed += fed;
    if (watch.last_fed.size() > paste_end.size()) watch.last_fed.erase(0, 1);
    if (watch.last_fed.ends_with(house_utf8)) ++watch.houses_fed;
  }
  if (was_pasting && !decoder.pasting()) {
    const bool at_end_bracket = !silence && watch.last_fed == paste_end;
    const bool after_silence = silence && now - watch.last_ms >= paste_silence_ms;
    if (!at_end_bracket && !after_silence) std::abort();  // the paste ended early
  }
  if (!silence) watch.last_ms = now;
  const int houses_fed = watch.houses_fed;
  if (!was_pasting && decoder.pasting()) {
    watch.last_fed.clear();
    watch.houses_fed = 0;
  }
  check_results(decoder, was_pasting, houses_fed);
}

// Bytes a step at a time, so that what each one does can be watched.
void feed(key_decoder& decoder, paste_watch& watch, long long now, std::string_view bytes) {
  for (const char c : bytes) step(decoder, watch, now, false, c);
}

// What an operation gives besides plain bytes: key sequences of the table, terminfo's, mouse
// reports and characters beyond ASCII.
std::string bytes_of(std::uint8_t value) {
  static const std::vector<quintavo::key_sequence> sequences = quintavo::table_key_sequences();
  if (value < 40) return sequences[value * 7 % sequences.size()].bytes;
  switch (value) {
    case 40: return "\x1b[25~";  // terminfo's
    case 41: return "\x1b[<0;5;6M";
    case 42: return "\x1b[<32;7;6M";
    case 43: return "\x1b[<0;7;6m";
    case 44: return "\x1b[M";
    case 45: return "\x1b[99~";  // no key
    case 46: return "\x1a";      // the suspend character
    case 47: return "\x1b\x1b";
    default: {
      std::string utf8;
      quintavo::append_utf8(utf8, 0x80 + value * 997u);
      return utf8;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Bytes as operations: 0xFF takes the next byte as a raw byte from the terminal, 0xFE and
  // 0xFD send a paste's opening and closing bracket; otherwise the top two bits pick the
  // kind, the rest the value. A first byte 0xFC reads bytes as a one-byte character set,
  // 0xFB through the C library's decoder (in C.UTF-8).
  key_decoder decoder(100, 500, paste_silence_ms, paste_cap);
  decoder.use_suspend_character(U'\x1a');
  decoder.add_key_sequence("\x1b[25~", 256 + 84);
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
      step(decoder, watch, now, false, static_cast<char>(data[++i]));
      continue;
    }
    if (op == 0xFE || op == 0xFD) {
      feed(decoder, watch, now, op == 0xFE ? "\x1b[200~" : "\x1b[201~");
      continue;
    }
    switch (op >> 6) {
      case 0:  // an ASCII character, control characters and ESC included
      case 1: step(decoder, watch, now, false, static_cast<char>(op & 0x7F)); break;
      case 2: feed(decoder, watch, now, bytes_of(value)); break;
      default:  // silence of 0 to 630 ms
        now += value * 10;
        step(decoder, watch, now, true, not_a_byte);
        break;
    }
  }
  now += 10'000;
  step(decoder, watch, now, true, not_a_byte);
  if (decoder.wait_ms(now) != -1) std::abort();
  return 0;
}
