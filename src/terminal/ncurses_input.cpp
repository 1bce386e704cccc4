#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "screen/fatal.h"
#include "terminal/ncurses_backend.h"
#include "text/locale_encoding.h"

namespace quintavo::ncurses_detail {

namespace {

constexpr int poll_ms = 50;

}  // namespace

void ncurses_backend::set_up_keys() {
  // ncurses waits this long for the rest of a key after Esc; the decoder then adds no wait
  // of its own, and gives a slow link at least as long for the rest of a sequence or paste.
  const long long escape_delay = escape_delay_ms(std::getenv("ESCDELAY"));
  set_escdelay(static_cast<int>(escape_delay));
  decoder_ = key_decoder(0, std::max(escape_delay, 500LL),
                         std::max(escape_delay, key_decoder::default_paste_silence_ms));
  decoder_.use_encoding(locale_encoding());

  const auto bind = [this](int code, special_key key, key_modifier modifier) {
    keys_.try_emplace(code, key_binding{key, modifier, 0});
  };
  const std::array<std::pair<int, special_key>, 10> pad{{{KEY_UP, special_key::up},
                                                         {KEY_DOWN, special_key::down},
                                                         {KEY_LEFT, special_key::left},
                                                         {KEY_RIGHT, special_key::right},
                                                         {KEY_HOME, special_key::home},
                                                         {KEY_END, special_key::end},
                                                         {KEY_PPAGE, special_key::page_up},
                                                         {KEY_NPAGE, special_key::page_down},
                                                         {KEY_IC, special_key::ins},
                                                         {KEY_DC, special_key::del}}};
  for (const auto& [code, key] : pad) bind(code, key, key_modifier::none);
  const std::array<std::pair<int, special_key>, 10> shifted{{{KEY_SR, special_key::up},
                                                             {KEY_SF, special_key::down},
                                                             {KEY_SLEFT, special_key::left},
                                                             {KEY_SRIGHT, special_key::right},
                                                             {KEY_SHOME, special_key::home},
                                                             {KEY_SEND, special_key::end},
                                                             {KEY_SPREVIOUS, special_key::page_up},
                                                             {KEY_SNEXT, special_key::page_down},
                                                             {KEY_SIC, special_key::ins},
                                                             {KEY_SDC, special_key::del}}};
  for (const auto& [code, key] : shifted) bind(code, key, key_modifier::shift);
  bind(KEY_FIND, special_key::home, key_modifier::none);
  bind(KEY_SELECT, special_key::end, key_modifier::none);
  bind(KEY_BACKSPACE, special_key::backspace, key_modifier::none);
  bind(KEY_ENTER, special_key::enter, key_modifier::none);
  bind(KEY_BTAB, special_key::back_tab, key_modifier::none);
  // Function keys 13-60 of xterm-style entries: F1-F12 with Shift, Ctrl, Ctrl+Shift, Alt.
  const std::array<key_modifier, 5> banks{key_modifier::none, key_modifier::shift,
                                          key_modifier::ctrl, key_modifier::ctrl,
                                          key_modifier::alt};
  for (int n = 1; n <= 60; ++n)
    bind(KEY_F(n), static_cast<special_key>(static_cast<int>(special_key::f1) + (n - 1) % 12),
         banks[static_cast<std::size_t>((n - 1) / 12)]);
  // Keypad keys in application mode give their digits.
  const std::array<std::pair<int, char>, 5> keypad_digits{
      {{KEY_A1, '7'}, {KEY_A3, '9'}, {KEY_B2, '5'}, {KEY_C1, '1'}, {KEY_C3, '3'}}};
  for (const auto& [code, character] : keypad_digits)
    keys_.try_emplace(code, key_binding{std::nullopt, key_modifier::none, character});

  int next_code = KEY_MAX + 512;
  // Sequences of common terminals that a terminfo entry may lack.
  for (const key_sequence& a : library_key_sequences()) {
    int code = key_defined(a.bytes.c_str());
    if (code < 0) continue;  // a prefix of another key, or the other way round
    if (code == 0) {
      while (true) {
        char* bound = keybound(next_code, 0);
        if (bound == nullptr) break;
        std::free(bound);
        ++next_code;
      }
      code = next_code++;
      if (define_key(a.bytes.c_str(), code) != OK) continue;
    }
    bind(code, a.key, a.modifier);
  }
}

bool ncurses_backend::input_hung_up() {
  struct pollfd p {
    STDIN_FILENO, POLLIN, 0
  };
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

void ncurses_backend::terminal_gone() {
  // Ends as a hangup would: main restores what still can be, then raises SIGHUP.
  throw terminated_by_signal{SIGHUP};
}

void ncurses_backend::read_mouse() {
  MEVENT m{};
  while (getmouse(&m) == OK) {
    const long long time = now_ms();
    const bool inside = m.x >= 0 && m.y >= 0 && m.x < minimum_columns && m.y < rows_;
    const int column = std::clamp(m.x + 1, 1, minimum_columns);
    const int row = std::clamp(m.y + 1, 1, rows_);
    if ((m.bstate & BUTTON1_PRESSED) != 0) {
      if (!inside) continue;
      button_down_ = true;
      events_.push_back({input_event::kind::mouse_press, 0, column, row, time});
    } else if ((m.bstate & BUTTON1_RELEASED) != 0) {
      if (!button_down_) continue;
      button_down_ = false;
      events_.push_back({input_event::kind::mouse_release, 0, column, row, time});
    } else if ((m.bstate & REPORT_MOUSE_POSITION) != 0) {
      if (!button_down_ || (column == last_mouse_column_ && row == last_mouse_row_)) continue;
      events_.push_back({input_event::kind::mouse_move, 0, column, row, time});
    } else if ((m.bstate & (BUTTON4_PRESSED | BUTTON5_PRESSED)) != 0) {
      const int towards = (m.bstate & BUTTON4_PRESSED) != 0 ? -1 : 1;
      if (inside) events_.push_back({input_event::kind::wheel, towards, column, row, time});
      continue;
    } else if ((m.bstate & (BUTTON2_PRESSED | BUTTON3_PRESSED)) != 0) {
      if (inside) events_.push_back({input_event::kind::other_button_press, 0, column, row, time});
      continue;
    } else {
      continue;
    }
    last_mouse_column_ = column;
    last_mouse_row_ = row;
  }
}

void ncurses_backend::handle_key_code(int code, long long now) {
  if (code == KEY_RESIZE) {
    repaint_after_resize();
    return;
  }
  if (code == KEY_MOUSE) {
    read_mouse();
    return;
  }
  if (decoder_.pasting()) {
    // Pasted text that ncurses matched as a key: the decoder gets the key's bytes back.
    if (char* bytes = keybound(code, 0)) {
      for (const char* b = bytes; *b != '\0'; ++b)
        decoder_.feed_byte(static_cast<std::uint8_t>(*b), now);
      std::free(bytes);
      return;
    }
  }
  const auto found = keys_.find(code);
  if (found == keys_.end()) {
    decoder_.feed_unknown(now);
  } else if (found->second.key) {
    decoder_.feed_key(*found->second.key, found->second.modifier, now);
  } else {
    decoder_.feed_char(static_cast<unsigned char>(found->second.character), now);
  }
}

input_event ncurses_backend::next_event() { return *next_event_until(std::nullopt); }

std::optional<input_event> ncurses_backend::next_event_within(std::chrono::milliseconds limit) {
  return next_event_until(now_ms() + limit.count());
}

std::optional<input_event> ncurses_backend::next_event_until(std::optional<long long> deadline) {
  if (done_) throw std::logic_error("the terminal is shut down");
  flush();
  bool looked = false;  // the terminal was read until it had nothing more
  for (;;) {
    if (!events_.empty()) {
      input_event e = std::move(events_.front());
      events_.pop_front();
      return e;
    }
    if (auto r = decoder_.next()) {
      if (r->type == key_decoder::result::kind::ctrl_break) throw ctrl_break{};
      if (r->type == key_decoder::result::kind::paste)
        return input_event::of_paste(std::move(r->text), r->cut);
      if (r->code == key_decoder::unmappable) ::beep();
      return input_event::of_key(r->code);
    }
    service_signals();
    const long long now = now_ms();
    long long wait = decoder_.wait_ms(now);
    const bool decoding = wait >= 0;
    // Past the deadline: once the terminal had nothing more and no key is half decoded.
    if (deadline && now >= *deadline && looked && !decoding) return std::nullopt;
    wait = decoding ? std::min<long long>(wait, poll_ms) : poll_ms;
    if (deadline && !decoding) wait = std::clamp<long long>(*deadline - now, 0, wait);
    wtimeout(stdscr, static_cast<int>(wait));
    // Bytes, not characters: the decoder knows the locale's encoding, and a byte that is no
    // character there must not take the rest of the read with it.
    const int got = wgetch(stdscr);
    if (got == ERR) {
      if (input_hung_up()) terminal_gone();
      decoder_.idle(now_ms());
      looked = true;
    } else if (got >= 0 && got <= 0xFF) {
      decoder_.feed_byte(static_cast<std::uint8_t>(got), now_ms());
    } else {
      handle_key_code(got, now_ms());
    }
  }
}

}  // namespace quintavo::ncurses_detail
