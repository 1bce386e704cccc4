// SPDX-License-Identifier: GPL-3.0-or-later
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
constexpr char32_t house = U'\u2302';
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

void key_decoder::add_key_sequence(std::string bytes, int code) {
  if (bytes.size() < 2 || bytes.front() != '\x1b') return;
  terminfo_keys_.try_emplace(std::move(bytes), code);
}

void key_decoder::add(std::string_view bytes, long long now_ms) {
  ++reads_;
  read_size_ = bytes.size();
  for (read_at_ = 0; read_at_ < bytes.size(); ++read_at_) {
    const auto byte = static_cast<std::uint8_t>(bytes[read_at_]);
    switch (state_) {
      case state::paste: paste_byte(byte, now_ms); break;
      case state::x10_mouse:
        since_ms_ = now_ms;
        x10_byte(byte);
        break;
      default: decode_byte(byte, now_ms); break;
    }
  }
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
    sequence_char(c, now_ms);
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
  result r = std::move(results_.front());
  results_.pop_front();
  if (r.type == result::kind::ctrl_break) --ctrl_breaks_held_;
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

std::optional<std::uint8_t> key_decoder::typed_character(char32_t c) noexcept {
  // The house (127) is drawn and typed as any other character; the glyphs of 1-31 are not.
  if (c == house) return 127;
  return typed_cp437(c);
}

void key_decoder::ground_char(char32_t c) {
  if (c == 3) {
    emit_kind(result::kind::ctrl_break);
  } else if (suspend_ && c == *suspend_) {
    emit_kind(result::kind::suspend);
  } else if (c == esc_char) {
    state_ = state::esc;
    esc_read_ = reads_;
    esc_at_ = read_at_;
  } else if (c == 10 || c == 13) {
    emit(key::enter);
  } else if (c == 8 || c == 127) {
    emit(key::backspace);
  } else if (c > 0 && c < 127) {
    emit(static_cast<int>(c));  // Ctrl-@ (0) has no character: refused below
  } else if (const auto byte = typed_character(c)) {
    emit(*byte);
  } else {
    emit_kind(result::kind::refused);
  }
}

// Esc, then a character that begins no key sequence: Alt with it when the two were one read of
// their own, as a terminal sends Alt; otherwise the Esc the user typed, then the character.
void key_decoder::esc_then_char(char32_t c, bool alone) {
  emit_prefix_esc();
  state_ = state::ground;
  if (alone) {
    alt_char(c);
  } else {
    emit(key::esc);
    ground_char(c);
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

// Esc Esc before something that is no key sequence: the first Esc was a key of its own.
void key_decoder::emit_prefix_esc() {
  if (alt_prefix_) emit(key::esc);
  alt_prefix_ = false;
}

void key_decoder::emit_alt_key(special_key key, key_modifier modifier) {
  if (alt_prefix_ && modifier == key_modifier::none) modifier = key_modifier::alt;
  alt_prefix_ = false;
  if (const auto code = dos_code(key, modifier)) emit(*code);
}

void key_decoder::sequence_char(char32_t c, long long now_ms) {
  switch (state_) {
    case state::paste:
    case state::ground:
      since_ms_ = now_ms;
      ground_char(c);
      return;
    case state::x10_mouse:
      // Raw bytes come through add(); a character here is what broke the report.
      reset();
      sequence_char(c, now_ms);
      return;
    case state::esc:
      since_ms_ = now_ms;
      pair_alone_ =
          esc_read_ == reads_ && esc_at_ == 0 && read_at_ + 1 == read_size_ && !alt_prefix_;
      if (c == '[') {
        state_ = state::csi;
      } else if (c == 'O') {
        state_ = state::ss3;
      } else if (c == esc_char) {
        emit_prefix_esc();
        if (esc_read_ == reads_) {
          alt_prefix_ = true;
        } else {
          // An Esc from an earlier read is a key of its own; this one starts afresh.
          emit(key::esc);
          esc_read_ = reads_;
          esc_at_ = read_at_;
        }
      } else {
        esc_then_char(c, pair_alone_);
      }
      return;
    case state::csi:
    case state::ss3:
      since_ms_ = now_ms;
      sequence_body_char(c, now_ms);
      return;
    case state::linux_function:
      since_ms_ = now_ms;
      if (const auto key = linux_console_key(c)) {
        emit_alt_key(*key, key_modifier::none);
      } else if (c >= 0x20 && c <= 0x7E) {
        finish_from_terminfo("\x1b[[", static_cast<char>(c));
      } else {
        reset();
        sequence_char(c, now_ms);
        return;
      }
      reset();
      return;
  }
}

// A character after CSI or SS3: a parameter, the final byte, or what breaks the sequence.
void key_decoder::sequence_body_char(char32_t c, long long now_ms) {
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
    if (state_ == state::ground) reset();
  } else if (params_.empty()) {
    // Esc and [ or O that begin no sequence: the keys they were, then the character.
    unfinished_introducer();
    sequence_char(c, now_ms);
  } else {
    // Not part of any sequence: the broken one is dropped, the character stands.
    reset();
    sequence_char(c, now_ms);
  }
}

// Esc and the [ or O after it, when no sequence followed: Alt with it when the two were a read
// of their own, else Esc and the character.
void key_decoder::unfinished_introducer() {
  const char32_t introducer = state_ == state::csi ? U'[' : U'O';
  const bool alone = pair_alone_;
  state_ = state::ground;
  params_.clear();
  esc_then_char(introducer, alone);
  alt_prefix_ = false;
}

void key_decoder::finish_csi(char final_byte) {
  if (final_byte == '~' && params_ == "200") {
    begin_paste();
    return;
  }
  if (!params_.empty() && params_.front() == '<' && (final_byte == 'M' || final_byte == 'm')) {
    if (const auto values = numbers(params_.substr(1)); values && values->size() == 3)
      mouse((*values)[0], final_byte == 'm' ? mouse_press::released : mouse_press::pressed_or_moved,
            (*values)[1], (*values)[2]);
    return;
  }
  const bool private_sequence =
      !params_.empty() && (params_.front() < '0' || params_.front() > ';');
  const auto values = private_sequence ? std::nullopt : numbers(params_);
  if (!values) {
    finish_from_terminfo("\x1b[", final_byte);
    return;
  }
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
        state_ = state::x10_mouse;
        x10_.clear();
        return;
      }
      break;
    default:
      key = csi_final_key(final_byte);
      modifier = xterm_modifier(second);
      break;
  }
  if (key)
    emit_alt_key(*key, modifier);
  else
    finish_from_terminfo("\x1b[", final_byte);
}

void key_decoder::finish_ss3(char final_byte) {
  // Esc, O and a letter that make no key: what was typed, not a sequence.
  if (params_.empty() && !ss3_key(final_byte) && keypad_character(final_byte) == 0 &&
      !(final_byte >= 'a' && final_byte <= 'd') && !terminfo_code("\x1bO", final_byte)) {
    state_ = state::ss3;
    unfinished_introducer();
    ground_char(static_cast<unsigned char>(final_byte));
    return;
  }
  const auto values = numbers(params_);
  // Some terminals put the modifier straight after the O: ESC O 5 P.
  const key_modifier modifier = values ? xterm_modifier(values->back()) : key_modifier::none;
  if (values && final_byte >= 'a' && final_byte <= 'd') {
    if (const auto key = ss3_key(final_byte - 'a' + 'A')) emit_alt_key(*key, key_modifier::ctrl);
  } else if (const char c = values ? keypad_character(final_byte) : '\0'; c != 0) {
    emit_prefix_esc();
    emit(c);
  } else if (const auto key = values ? ss3_key(final_byte) : std::nullopt) {
    emit_alt_key(*key, modifier);
  } else {
    finish_from_terminfo("\x1bO", final_byte);
  }
}

std::optional<int> key_decoder::terminfo_code(std::string_view introducer, char final_byte) const {
  if (terminfo_keys_.empty()) return std::nullopt;
  std::string bytes(introducer);
  bytes += params_;
  bytes += final_byte;
  const auto found = terminfo_keys_.find(bytes);
  if (found == terminfo_keys_.end()) return std::nullopt;
  return found->second;
}

// A sequence the table has no key for: terminfo's, if it names one.
bool key_decoder::finish_from_terminfo(std::string_view introducer, char final_byte) {
  const auto code = terminfo_code(introducer, final_byte);
  if (!code) return false;
  alt_prefix_ = false;  // its DOS code is whole: an Esc before it adds nothing
  emit(*code);
  return true;
}

void key_decoder::x10_byte(std::uint8_t byte) {
  x10_ += static_cast<char>(byte);
  if (x10_.size() < 3) return;
  const auto at = [this](std::size_t i) { return static_cast<unsigned char>(x10_[i]) - 32; };
  reset();
  mouse(at(0), mouse_press::pressed_or_moved, at(1), at(2));
}

// Buttons as xterm codes them: 0-2 the button (3: none), 32 motion, 64 the wheel; Shift,
// Alt and Ctrl (4, 8, 16) make no difference here.
void key_decoder::mouse(int buttons, mouse_press press, int column, int row) {
  const bool release = press == mouse_press::released;
  emit_prefix_esc();
  if (buttons < 0 || column < 1 || row < 1) return;
  // The wheel's turns come as presses (of buttons 4 and 5); a release of one says nothing.
  if ((buttons & 64) != 0 && (release || (buttons & 3) > 1)) return;
  mouse_report m;
  m.button = buttons & 3;
  m.column = column;
  m.row = row;
  if ((buttons & 64) != 0)
    m.what = mouse_report::action::wheel;
  else if (release)
    m.what = mouse_report::action::release;
  else if ((buttons & 32) != 0)
    m.what = mouse_report::action::motion;
  else
    m.what = m.button == 3 ? mouse_report::action::release : mouse_report::action::press;
  results_.push_back({.type = result::kind::mouse, .mouse = m});
}

void key_decoder::timeout(long long now_ms) {
  // Stamped with its last byte's time, so that the silence counts for what follows it too.
  if (chars_.pending() && state_ != state::paste && now_ms - partial_since_ms_ >= sequence_wait_ms_)
    flush_partial(partial_since_ms_);
  if (state_ == state::ground || wait_ms(now_ms) > 0) return;
  if (state_ == state::esc) {
    emit_prefix_esc();
    emit(key::esc);
  }
  if ((state_ == state::csi || state_ == state::ss3) && params_.empty()) {
    unfinished_introducer();
    return;
  }
  if (state_ == state::paste) {
    end_paste();
    return;
  }
  reset();
}

}  // namespace quintavo
