#include "terminal/key_decoder.h"

#include <algorithm>
#include <charconv>
#include <string_view>
#include <vector>

#include "screen/keys.h"
#include "text/cp437.h"

namespace quintavo {

namespace {

constexpr char32_t esc_char = 27;
constexpr long long longest_escape_delay_ms = 10'000;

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
  if (const auto code = alt_code(c)) {
    emit(*code);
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
      if (const auto key = linux_console_key(c))
        emit(*dos_code(*key, key_modifier::none));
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
    begin_paste();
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
      key = csi_number_key(first);
      modifier = final_byte == '~'   ? xterm_modifier(second)
                 : final_byte == '$' ? key_modifier::shift
                                     : key_modifier::ctrl;
      break;
    case 'a':
    case 'b':
    case 'c':
    case 'd':
      key = csi_final_key(final_byte - 'a' + 'A');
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
      key = csi_final_key(final_byte);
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
  if (final_byte >= 'a' && final_byte <= 'd') {
    if (const auto key = ss3_key(final_byte - 'a' + 'A')) emit(*dos_code(*key, key_modifier::ctrl));
  } else if (const char c = keypad_character(final_byte); c != 0) {
    emit(c);
  } else if (const auto key = ss3_key(final_byte)) {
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
