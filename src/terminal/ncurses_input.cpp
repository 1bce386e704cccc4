// SPDX-License-Identifier: GPL-3.0-or-later
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "screen/fatal.h"
#include "terminal/ncurses_backend.h"
#include "text/char_reader.h"

namespace quintavo::ncurses_detail {

namespace {

constexpr int poll_ms = 50;

// The terminal's own suspend character (stty susp), none where it is unset.
std::optional<char32_t> suspend_character() {
  struct termios modes {};
  if (::tcgetattr(STDIN_FILENO, &modes) != 0) return std::nullopt;
  const cc_t c = modes.c_cc[VSUSP];
  if (c == _POSIX_VDISABLE) return std::nullopt;
  return static_cast<char32_t>(c);
}

}  // namespace

void ncurses_backend::set_up_keys() {
  // The decoder waits this long after Esc for the rest of a key, and gives a slow link at
  // least as long for the rest of a sequence or paste.
  const long long escape_delay = escape_delay_ms(std::getenv("ESCDELAY"));
  decoder_ = key_decoder(escape_delay, std::max(escape_delay, 500LL),
                         std::max(escape_delay, key_decoder::default_paste_silence_ms));
  decoder_.use_encoding(typed_encoding());
  decoder_.use_suspend_character(suspend_character());
  for (const terminfo_key& k : terminfo_keys())
    if (const char* bytes = terminfo_string(k.name)) decoder_.add_key_sequence(bytes, k.code);
  // The shell may change it while we are stopped.
  push_step({[this] { decoder_.use_suspend_character(suspend_character()); }, {}, ""});
  window_size_ = terminal_size();
}

// ncurses asks the terminal for mouse reports (the decoder reads them) with presses and
// releases only; dragging needs motion while a button is held.
void ncurses_backend::set_up_mouse() {
  drag_mode_ = terminfo_string("kmous") != nullptr;
  const auto mouse_on = [] {
    mousemask(BUTTON1_PRESSED | BUTTON1_RELEASED | BUTTON2_PRESSED | BUTTON3_PRESSED |
                  REPORT_MOUSE_POSITION,
              nullptr);
    std::fflush(stdout);
  };
  mouse_on();
  push_step({mouse_on,
             [] {
               mousemask(0, nullptr);
               std::fflush(stdout);
             },
             "\033[?1000l\033[?1002l\033[?1003l\033[?1006l"});
}

bool ncurses_backend::follow_resize() {
  const auto size = terminal_size();
  if (size == window_size_) return false;
  window_size_ = size;
  resizeterm(size.second, size.first);
  repaint_after_resize();
  return true;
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

// Waits up to wait_ms for bytes and gives the decoder all there are in one read; a silence
// is the decoder's timeout. False when no byte came.
bool ncurses_backend::read_input(int wait_ms) {
  struct pollfd p {
    STDIN_FILENO, POLLIN, 0
  };
  const int ready = ::poll(&p, 1, wait_ms);
  if (ready < 0) {
    if (errno == EINTR) return false;  // a signal: served by the loop
    terminal_gone();
  }
  if (ready == 0) {
    decoder_.timeout(now_ms());
    return false;
  }
  if ((p.revents & POLLIN) == 0) terminal_gone();
  const ssize_t got = ::read(STDIN_FILENO, input_.data(), input_.size());
  if (got < 0 && (errno == EINTR || errno == EAGAIN)) return false;
  if (got <= 0) terminal_gone();
  decoder_.add(std::string_view(input_.data(), static_cast<std::size_t>(got)), now_ms());
  return true;
}

// Everything the terminal holds goes to the decoder before a key is handed out, so that a
// Ctrl-C typed behind other keys is seen at once; a terminal gone shows here too.
void ncurses_backend::take_pending_input() {
  for (std::size_t taken = 0; taken < most_input_taken && decoder_.held() < most_events_held;) {
    struct pollfd p {
      STDIN_FILENO, POLLIN, 0
    };
    const int ready = ::poll(&p, 1, 0);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) return;
    if (ready < 0 || (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) terminal_gone();
    const ssize_t got = ::read(STDIN_FILENO, input_.data(), input_.size());
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (got <= 0) terminal_gone();
    const auto size = static_cast<std::size_t>(got);
    decoder_.add(std::string_view(input_.data(), size), now_ms());
    taken += size;
  }
}

// What the pointer did, as the screen takes it: the left button's press, drag and release
// within the window, a press of any other button, and a turn of the wheel.
std::optional<input_event> ncurses_backend::mouse_event(const mouse_report& m) {
  // The grid's own columns and rows: the browse screen's take the whole window as it is now,
  // the walk's are 80 columns and a click beside them is none.
  const int columns = target_ ? target_->columns() : minimum_columns;
  const int rows = target_ ? target_->rows() : rows_;
  const bool inside = m.column <= columns && m.row <= rows;
  const int column = std::clamp(m.column, 1, columns);
  const int row = std::clamp(m.row, 1, rows);
  const long long time = now_ms();
  input_event e{input_event::kind::mouse_press, 0, column, row, time};
  switch (m.what) {
    case mouse_report::action::press:
      if (!inside) return std::nullopt;
      if (m.button != 0) {
        e.type = input_event::kind::other_button_press;
        return e;
      }
      button_down_ = true;
      break;
    case mouse_report::action::release:
      if (!button_down_ || m.button == 1 || m.button == 2) return std::nullopt;
      button_down_ = false;
      e.type = input_event::kind::mouse_release;
      break;
    case mouse_report::action::motion:
      if (!button_down_ || (column == last_mouse_column_ && row == last_mouse_row_))
        return std::nullopt;
      e.type = input_event::kind::mouse_move;
      break;
    case mouse_report::action::wheel:
      if (!inside) return std::nullopt;
      e.type = input_event::kind::wheel;
      e.key = m.button == 0 ? -1 : 1;
      return e;
  }
  last_mouse_column_ = column;
  last_mouse_row_ = row;
  return e;
}

// The event a decoded input is, if any; Ctrl-C throws, the suspend character stops.
std::optional<input_event> ncurses_backend::event_of(key_decoder::result r) {
  using kind = key_decoder::result::kind;
  switch (r.type) {
    case kind::key: return input_event::of_key(r.code);
    case kind::refused: return input_event::refusal();
    case kind::ctrl_break: throw ctrl_break{};
    case kind::paste: return input_event::of_paste(std::move(r.text), r.cut);
    case kind::mouse: return mouse_event(r.mouse);
    case kind::suspend:
      // As the terminal does with its suspend character when it reads signals: the whole
      // foreground group stops. The stop is served at once, before what was typed after it.
      ::kill(0, SIGTSTP);
      service_signals();
      return std::nullopt;
  }
  return std::nullopt;
}

input_event ncurses_backend::next_event() { return *next_event_until(std::nullopt); }

std::optional<input_event> ncurses_backend::next_event_within(std::chrono::milliseconds limit) {
  return next_event_until(now_ms() + limit.count());
}

void ncurses_backend::look_for_stop() {
  if (done_) return;
  // A stop asked for, and a Ctrl-C anywhere in what was typed, which drops the keys ahead of it
  // as the terminal's own interrupt would.
  take_pending_input();
  service_signals();
  if (decoder_.holds_ctrl_break()) throw ctrl_break{};
}

std::optional<input_event> ncurses_backend::next_event_until(std::optional<long long> deadline) {
  if (done_) throw std::logic_error("the terminal is shut down");
  flush();
  bool looked = false;  // the terminal was read until it had nothing more
  for (;;) {
    // Before every event, also one the decoder holds already.
    look_for_stop();
    if (auto r = decoder_.next()) {
      if (auto e = event_of(std::move(*r))) return std::move(*e);
      continue;
    }
    // The screen kit decides what the window shows at its new size; it is drawn in full.
    if (follow_resize()) return input_event::of_resize(window_size_.first, window_size_.second);
    const long long now = now_ms();
    long long wait = decoder_.wait_ms(now);
    const bool decoding = wait >= 0;
    // Past the deadline: once the terminal had nothing more and no key is half decoded.
    if (deadline && now >= *deadline && looked && !decoding) return std::nullopt;
    wait = decoding ? std::min<long long>(wait, poll_ms) : poll_ms;
    if (deadline && !decoding) wait = std::clamp<long long>(*deadline - now, 0, wait);
    if (!read_input(static_cast<int>(wait))) looked = true;
  }
}

}  // namespace quintavo::ncurses_detail
