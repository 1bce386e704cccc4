#include "terminal/key_decoder.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <string_view>
#include <utility>
#include <vector>

#include "screen/keys.h"
#include "text/cp437.h"

namespace quintavo {

namespace {

constexpr char32_t esc_char = 27;
constexpr std::string_view paste_end = "\x1b[201~";
constexpr long long longest_escape_delay_ms = 10'000;

struct scan_codes {
  std::uint8_t plain, shift, ctrl, alt;  // 0: DOS has no code
};

// In special_key order.
constexpr std::array<scan_codes, 25> scan_table{{
    {72, 72 | key::shift_pad, 141, 152},  // up
    {80, 80 | key::shift_pad, 145, 160},  // down
    {75, 75 | key::shift_pad, 115, 155},  // left
    {77, 77 | key::shift_pad, 116, 157},  // right
    {71, 71 | key::shift_pad, 119, 151},  // home
    {79, 79 | key::shift_pad, 117, 159},  // end
    {73, 73 | key::shift_pad, 132, 153},  // page up
    {81, 81 | key::shift_pad, 118, 161},  // page down
    {82, 82 | key::shift_pad, 146, 162},  // ins
    {83, 83 | key::shift_pad, 147, 163},  // del
    {59, 84, 94, 104},
    {60, 85, 95, 105},
    {61, 86, 96, 106},
    {62, 87, 97, 107},
    {63, 88, 98, 108},
    {64, 89, 99, 109},
    {65, 90, 100, 110},
    {66, 91, 101, 111},
    {67, 92, 102, 112},
    {68, 93, 103, 113},
    {133, 135, 137, 139},
    {134, 136, 138, 140},
    {0, 0, 0, 14},   // backspace: the character codes are handled apart
    {0, 0, 0, 28},   // enter
    {15, 15, 0, 0},  // back tab
}};

using namespace std::string_view_literals;
constexpr std::string_view alt_letters = "qwertyuiop\0\0\0\0asdfghjkl\0\0\0\0\0zxcvbnm"sv;
constexpr int first_alt_letter_scan = 16;

key_modifier xterm_modifier(int parameter) {
  const int bits = parameter > 1 ? parameter - 1 : 0;
  if (bits & 4) return key_modifier::ctrl;
  if (bits & 2) return key_modifier::alt;
  if (bits & 1) return key_modifier::shift;
  return key_modifier::none;
}

// Parameters of a CSI sequence; nullopt when it is not a plain list of numbers.
std::optional<std::vector<int>> numbers(const std::string& params) {
  std::vector<int> result;
  std::size_t at = 0;
  for (;;) {
    const std::size_t stop = std::min(params.find(';', at), params.size());
    int value = 0;
    if (stop > at) {
      const auto [end, error] = std::from_chars(params.data() + at, params.data() + stop, value);
      if (error != std::errc{} || end != params.data() + stop) return std::nullopt;
    }
    result.push_back(value);
    if (stop == params.size()) return result;
    at = stop + 1;
  }
}

std::optional<special_key> tilde_key(int number) {
  switch (number) {
    case 1:
    case 7: return special_key::home;
    case 2: return special_key::ins;
    case 3: return special_key::del;
    case 4:
    case 8: return special_key::end;
    case 5: return special_key::page_up;
    case 6: return special_key::page_down;
    case 11: return special_key::f1;
    case 12: return special_key::f2;
    case 13: return special_key::f3;
    case 14: return special_key::f4;
    case 15: return special_key::f5;
    case 17: return special_key::f6;
    case 18: return special_key::f7;
    case 19: return special_key::f8;
    case 20: return special_key::f9;
    case 21: return special_key::f10;
    case 23: return special_key::f11;
    case 24: return special_key::f12;
    default: return std::nullopt;
  }
}

// The final byte of CSI/SS3 cursor and function keys.
std::optional<special_key> letter_key(char final_byte) {
  switch (final_byte) {
    case 'A': return special_key::up;
    case 'B': return special_key::down;
    case 'C': return special_key::right;
    case 'D': return special_key::left;
    case 'H': return special_key::home;
    case 'F': return special_key::end;
    case 'P': return special_key::f1;
    case 'Q': return special_key::f2;
    case 'R': return special_key::f3;
    case 'S': return special_key::f4;
    case 'Z': return special_key::back_tab;
    default: return std::nullopt;
  }
}

// Application-mode keypad keys (SS3 j..y, X): the characters on their caps.
char keypad_character(char final_byte) {
  if (final_byte >= 'p' && final_byte <= 'y') return static_cast<char>('0' + (final_byte - 'p'));
  switch (final_byte) {
    case 'j': return '*';
    case 'k': return '+';
    case 'l': return ',';
    case 'm': return '-';
    case 'n': return '.';
    case 'o': return '/';
    case 'X': return '=';
    default: return 0;
  }
}

bool control_character(char32_t c) { return c < 32 || (c >= 127 && c < 0xA0); }

// rxvt ends a shifted key's sequence with "$", which is an intermediate byte elsewhere.
bool rxvt_shifted(const std::string& params) {
  return !params.empty() &&
         std::all_of(params.begin(), params.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

long long escape_delay_ms(const char* value) noexcept {
  if (value == nullptr || *value == '\0') return default_escape_delay_ms;
  const std::string_view text(value);
  long long ms = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), ms);
  if (error == std::errc::result_out_of_range && end == text.data() + text.size() &&
      text.front() != '-')
    return longest_escape_delay_ms;
  if (error != std::errc{} || end != text.data() + text.size() || ms < 0)
    return default_escape_delay_ms;
  return std::min(ms, longest_escape_delay_ms);
}

std::optional<int> dos_code(special_key key, key_modifier modifier) {
  if (key == special_key::backspace && modifier != key_modifier::alt)
    return modifier == key_modifier::ctrl ? 127 : key::backspace;
  if (key == special_key::enter && modifier != key_modifier::alt)
    return modifier == key_modifier::ctrl ? 10 : key::enter;
  const scan_codes& codes = scan_table[static_cast<std::size_t>(key)];
  std::uint8_t scan = 0;
  switch (modifier) {
    case key_modifier::none: scan = codes.plain; break;
    case key_modifier::shift: scan = codes.shift; break;
    case key_modifier::ctrl: scan = codes.ctrl; break;
    case key_modifier::alt: scan = codes.alt; break;
  }
  if (scan == 0) return std::nullopt;
  return key::scan + scan;
}

key_decoder::key_decoder(long long esc_wait_ms, long long sequence_wait_ms,
                         long long paste_silence_ms, std::size_t paste_cap_bytes)
    : esc_wait_ms_(esc_wait_ms),
      sequence_wait_ms_(sequence_wait_ms),
      paste_silence_ms_(paste_silence_ms),
      paste_cap_bytes_(std::max<std::size_t>(paste_cap_bytes, 1)) {}

void key_decoder::feed_byte(std::uint8_t byte, long long now_ms) {
  if (state_ == state::paste)
    paste_byte(byte, now_ms);
  else
    decode_byte(byte, now_ms);
}

// A byte sequence that is no character is one refused character.
void key_decoder::decode_byte(std::uint8_t byte, long long now_ms) {
  for (const char32_t c : chars_.feed(byte)) take_char(c, now_ms);
  if (chars_.pending()) partial_since_ms_ = now_ms;
}

void key_decoder::take_char(char32_t c, long long now_ms) {
  if (state_ == state::paste)
    paste_char(c);
  else
    feed_char(c, now_ms);
}

void key_decoder::drop_partial() noexcept { chars_.drop(); }

// An unfinished character is one refused character.
void key_decoder::flush_partial(long long now_ms) {
  if (!chars_.pending()) return;
  drop_partial();
  take_char(char_reader::refused, now_ms);
}

// Every byte until the end bracket belongs to the paste; only the text up to the cap is kept.
void key_decoder::paste_byte(std::uint8_t byte, long long now_ms) {
  since_ms_ = now_ms;
  if (byte == static_cast<std::uint8_t>(paste_end[end_matched_])) {
    if (end_matched_ == 0) flush_partial(now_ms);
    if (++end_matched_ == paste_end.size()) {
      end_matched_ = 0;
      end_paste();
    }
    return;
  }
  const bool restart = end_matched_ > 0 && byte == static_cast<std::uint8_t>(paste_end.front());
  paste_unmatched_end(now_ms);
  if (restart)
    end_matched_ = 1;
  else
    paste_text_byte(byte, now_ms);
}

// Counts one unit of text; false past the cap, where the paste is cut.
bool key_decoder::paste_room() {
  if (paste_bytes_ < paste_cap_bytes_) {
    ++paste_bytes_;
    return true;
  }
  if (!paste_cut_) drop_partial();  // a character begun below the cap goes with the rest
  paste_cut_ = true;
  return false;
}

void key_decoder::paste_text_byte(std::uint8_t byte, long long now_ms) {
  if (paste_room()) decode_byte(byte, now_ms);
}

// What looked like the end bracket but is not: its Esc is a control character and goes, the
// rest is text.
void key_decoder::paste_unmatched_end(long long now_ms) {
  const std::size_t matched = std::exchange(end_matched_, 0);
  for (std::size_t i = 1; i < matched; ++i)
    paste_text_byte(static_cast<std::uint8_t>(paste_end[i]), now_ms);
}

void key_decoder::paste_char(char32_t c) {
  if (control_character(c)) return;
  const auto byte = typed_cp437(c);
  paste_ += static_cast<char>(byte ? *byte : unmappable);
}

void key_decoder::end_paste() {
  paste_unmatched_end(since_ms_);
  if (chars_.pending()) {
    drop_partial();
    paste_char(char_reader::refused);
  }
  results_.push_back({result::kind::paste, 0, std::move(paste_), paste_cut_});
  paste_.clear();
  paste_bytes_ = 0;
  paste_cut_ = false;
  reset();
}

std::optional<key_decoder::result> key_decoder::next() {
  if (results_.empty()) return std::nullopt;
  const result r = results_.front();
  results_.pop_front();
  return r;
}

long long key_decoder::wait_ms(long long now_ms) const noexcept {
  const long long elapsed = now_ms - since_ms_;
  long long wait = -1;
  switch (state_) {
    case state::ground: break;
    case state::esc: wait = std::max(0LL, esc_wait_ms_ - elapsed); break;
    // A character cut in two inside a paste waits with the paste.
    case state::paste: return std::max(0LL, paste_silence_ms_ - elapsed);
    default: wait = std::max(0LL, sequence_wait_ms_ - elapsed); break;
  }
  if (chars_.pending()) {
    const long long partial_wait = std::max(0LL, sequence_wait_ms_ - (now_ms - partial_since_ms_));
    wait = wait < 0 ? partial_wait : std::min(wait, partial_wait);
  }
  return wait;
}

void key_decoder::ground_char(char32_t c) {
  if (c == 3) {
    results_.push_back({result::kind::ctrl_break, 0, {}, false});
  } else if (c == esc_char) {
    state_ = state::esc;
  } else if (c == 10 || c == 13) {
    emit(key::enter);
  } else if (c == 8 || c == 127) {
    emit(key::backspace);
  } else if (c < 127) {
    emit(static_cast<int>(c));
  } else {
    const auto byte = typed_cp437(c);
    emit(byte ? *byte : unmappable);
  }
}

void key_decoder::alt_char(char32_t c) {
  if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
  if (c >= 'a' && c <= 'z') {
    const std::size_t at = alt_letters.find(static_cast<char>(c));
    if (at != std::string_view::npos)
      emit(key::scan + first_alt_letter_scan + static_cast<int>(at));
  } else if (c >= '1' && c <= '9') {
    emit(key::scan + 120 + static_cast<int>(c - '1'));
  } else if (c == '0') {
    emit(key::scan + 129);
  } else if (c == '-') {
    emit(key::scan + 130);
  } else if (c == '=') {
    emit(key::scan + 131);
  } else if (c == 9) {
    emit(key::scan + 165);
  } else if (c == 8 || c == 127) {
    emit(key::scan + 14);
  } else if (c == 10 || c == 13) {
    emit(key::scan + 28);
  } else if (c < 32) {
    // Esc, then a control key of its own (Ctrl-C above all must not be lost).
    emit(key::esc);
    ground_char(c);
  }
  // Alt with any other character has no DOS code.
}

void key_decoder::feed_char(char32_t c, long long now_ms) {
  switch (state_) {
    case state::paste:
      if (c < 0x80) {
        paste_byte(static_cast<std::uint8_t>(c), now_ms);
      } else {
        since_ms_ = now_ms;
        paste_unmatched_end(now_ms);
        if (paste_room()) paste_char(c);
      }
      return;
    case state::ground:
      since_ms_ = now_ms;
      ground_char(c);
      return;
    case state::esc:
      since_ms_ = now_ms;
      if (c == '[') {
        state_ = state::csi;
      } else if (c == 'O') {
        state_ = state::ss3;
      } else if (c == esc_char) {
        emit(key::esc);
      } else {
        state_ = state::ground;
        alt_char(c);
      }
      return;
    case state::csi:
    case state::ss3:
      since_ms_ = now_ms;
      if (state_ == state::csi && c == '[' && params_.empty()) {
        state_ = state::linux_function;
      } else if (c >= 0x20 && c <= 0x3F &&
                 !(c == '$' && state_ == state::csi && rxvt_shifted(params_))) {
        if (params_.size() < 32) params_ += static_cast<char>(c);
      } else if (c >= 0x20 && c <= 0x7E) {
        const bool csi = state_ == state::csi;
        state_ = state::ground;
        if (csi)
          finish_csi(static_cast<char>(c));
        else
          finish_ss3(static_cast<char>(c));
        if (state_ == state::ground) params_.clear();
      } else {
        // Not part of any sequence: the broken one is dropped, the character stands.
        reset();
        feed_char(c, now_ms);
      }
      return;
    case state::linux_function:
      reset();
      if (c >= 'A' && c <= 'E')
        emit(*dos_code(static_cast<special_key>(static_cast<int>(special_key::f1) + (c - 'A')),
                       key_modifier::none));
      else if (c < 0x20 || c > 0x7E)
        feed_char(c, now_ms);
      return;
    case state::skip:
      since_ms_ = now_ms;
      if (--skip_left_ <= 0) reset();
      return;
  }
}

void key_decoder::finish_csi(char final_byte) {
  if (final_byte == '~' && params_ == "200") {
    reset();
    state_ = state::paste;
    paste_.clear();
    paste_bytes_ = 0;
    paste_cut_ = false;
    end_matched_ = 0;
    return;
  }
  if (!params_.empty() && (params_.front() < '0' || params_.front() > ';')) return;  // private
  const auto values = numbers(params_);
  if (!values) return;
  const int first = values->front();
  const int second = values->size() > 1 ? (*values)[1] : 1;
  std::optional<special_key> key;
  key_modifier modifier = key_modifier::none;
  switch (final_byte) {
    case '~':
    case '^':
    case '$':
    case '@':
      key = tilde_key(first);
      modifier = final_byte == '~'   ? xterm_modifier(second)
                 : final_byte == '$' ? key_modifier::shift
                                     : key_modifier::ctrl;
      break;
    case 'a':
    case 'b':
    case 'c':
    case 'd':
      key = letter_key(static_cast<char>(final_byte - 'a' + 'A'));
      modifier = key_modifier::shift;
      break;
    case 'M':
      if (params_.empty()) {
        // An old-style mouse report: three raw bytes follow.
        state_ = state::skip;
        skip_left_ = 3;
        return;
      }
      break;
    default:
      key = letter_key(final_byte);
      modifier = xterm_modifier(second);
      break;
  }
  if (!key) return;
  if (const auto code = dos_code(*key, modifier)) emit(*code);
}

void key_decoder::finish_ss3(char final_byte) {
  const auto values = numbers(params_);
  if (!values) return;
  // Some terminals put the modifier straight after the O: ESC O 5 P.
  const key_modifier modifier = xterm_modifier(values->back());
  if (final_byte == 'M') {
    if (const auto code = dos_code(special_key::enter, modifier)) emit(*code);
  } else if (final_byte >= 'a' && final_byte <= 'd') {
    if (const auto key = letter_key(static_cast<char>(final_byte - 'a' + 'A')))
      emit(*dos_code(*key, key_modifier::ctrl));
  } else if (const char c = keypad_character(final_byte); c != 0) {
    emit(c);
  } else if (const auto key = letter_key(final_byte); key && final_byte != 'Z') {
    if (const auto code = dos_code(*key, modifier)) emit(*code);
  }
}

void key_decoder::feed_key(special_key key, key_modifier modifier, long long now_ms) {
  if (state_ == state::paste) {
    // A key the library found inside pasted text is made of control characters: dropped.
    paste_byte(0, now_ms);
    return;
  }
  if (state_ == state::esc && modifier == key_modifier::none) modifier = key_modifier::alt;
  reset();
  since_ms_ = now_ms;
  if (const auto code = dos_code(key, modifier)) emit(*code);
}

void key_decoder::feed_unknown(long long now_ms) {
  if (state_ == state::paste) {
    paste_byte(0, now_ms);
    return;
  }
  reset();
  since_ms_ = now_ms;
}

void key_decoder::idle(long long now_ms) {
  // Stamped with its last byte's time, so that the silence counts for what follows it too.
  if (chars_.pending() && state_ != state::paste && now_ms - partial_since_ms_ >= sequence_wait_ms_)
    flush_partial(partial_since_ms_);
  if (state_ == state::ground || wait_ms(now_ms) > 0) return;
  if (state_ == state::esc) emit(key::esc);
  if (state_ == state::paste) {
    end_paste();
    return;
  }
  reset();
}

}  // namespace quintavo
