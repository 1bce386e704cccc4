// SPDX-License-Identifier: GPL-3.0-or-later
// Turns the bytes the terminal sends into input events: characters in the locale's encoding,
// key sequences (the key table, and terminfo's strings for keys the table lacks), mouse
// reports (SGR and X10), the terminal's interrupt and suspend characters, and silences. An
// escape sequence that is no key is dropped, never taken as Esc; an Esc is never merged with a
// later read's key nor with keys typed ahead: only a read of exactly Esc and one character is
// Alt with it. A character the code page lacks, or bytes that are no character, are one
// refusal each. Text the terminal brackets as
// pasted comes out as one paste, never as keys. Pure: no terminal, time comes from the caller.
//
// Calling sequence: add() every read's bytes; when wait_ms() has passed with nothing read,
// timeout(); take what next() gives after each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "terminal/key_table.h"
#include "text/char_reader.h"

namespace quintavo {

// The Esc delay in milliseconds from the ESCDELAY variable's value (nullptr: unset); an
// unset, empty or malformed value gives the default, a huge one is held to ten seconds.
long long escape_delay_ms(const char* value) noexcept;
inline constexpr long long default_escape_delay_ms = 100;

// A mouse report as the terminal sends it; cells are 1-based.
struct mouse_report {
  enum class action : std::uint8_t { press, release, motion, wheel };
  action what = action::press;
  // 0 left, 1 middle, 2 right, 3 none (a release that names no button); of the wheel, 0 up and
  // 1 down.
  int button = 0;
  int column = 0;
  int row = 0;
  friend bool operator==(const mouse_report&, const mouse_report&) = default;
};

class key_decoder {
 public:
  // In a paste: a character that code page 437 lacks, or bytes that are no character.
  static constexpr int unmappable = 0;

  struct result {
    // refused: a typed character that code page 437 lacks, or bytes that are no character in
    // the locale's encoding. suspend: the terminal's suspend character.
    enum class kind : std::uint8_t { key, refused, ctrl_break, suspend, paste, mouse };
    kind type = kind::key;
    int code = 0;
    // A paste: its characters as CP437 bytes, unmappable standing for one that CP437 lacks;
    // line ends, tabs and every other control character are left out.
    std::string text = {};
    // A paste longer than the cap: what came past it was dropped.
    bool cut = false;
    mouse_report mouse = {};
    friend bool operator==(const result&, const result&) = default;
  };

  // A paste lasts until its end bracket; one whose end bracket never comes ends after this
  // silence, long enough that a slow link stalling in mid-paste does not reach it. Past the
  // cap its bytes are dropped, never typed.
  static constexpr long long default_paste_silence_ms = 3000;
  static constexpr std::size_t default_paste_cap_bytes = 4096;

  // esc_wait_ms: silence after a 27 that makes it Esc; sequence_wait_ms: silence after which
  // a started sequence is dropped.
  explicit key_decoder(long long esc_wait_ms = 0, long long sequence_wait_ms = 500,
                       long long paste_silence_ms = default_paste_silence_ms,
                       std::size_t paste_cap_bytes = default_paste_cap_bytes);

  // Bytes are UTF-8 unless this is called.
  void use_encoding(const byte_encoding& encoding) { chars_ = char_reader(encoding); }
  // The character that suspends (the terminal's own, as stty shows it); none by default.
  void use_suspend_character(std::optional<char32_t> c) { suspend_ = c; }
  // A key sequence the key table lacks (from terminfo), and the DOS code it gives. Only
  // sequences that begin with Esc are taken; where the table knows the bytes, the table wins.
  void add_key_sequence(std::string bytes, int code);

  // Bytes as read from the terminal.
  void add(std::string_view bytes, long long now_ms);
  // Nothing more came until now_ms.
  void timeout(long long now_ms);

  // Inside a bracketed paste.
  bool pasting() const noexcept { return state_ == state::paste; }

  std::optional<result> next();
  bool has_result() const noexcept { return !results_.empty(); }
  std::size_t held() const noexcept { return results_.size(); }
  // A Ctrl-C among the results not yet taken.
  bool holds_ctrl_break() const noexcept { return ctrl_breaks_held_ > 0; }
  // How long the caller may wait for input before calling timeout(): -1 for as long as it
  // likes, 0 when it must look without waiting.
  long long wait_ms(long long now_ms) const noexcept;

 private:
  enum class state : std::uint8_t { ground, esc, csi, ss3, linux_function, x10_mouse, paste };

  // A typed character's CP437 byte, or nullopt where code page 437 has none.
  static std::optional<std::uint8_t> typed_character(char32_t c) noexcept;
  void emit(int code) { results_.push_back({result::kind::key, code, {}, false}); }
  void emit_kind(result::kind type) {
    if (type == result::kind::ctrl_break) ++ctrl_breaks_held_;
    results_.push_back({type, 0, {}, false});
  }
  void emit_alt_key(special_key key, key_modifier modifier);
  void emit_prefix_esc();
  void decode_byte(std::uint8_t byte, long long now_ms);
  void take_char(char32_t c, long long now_ms);
  void sequence_char(char32_t c, long long now_ms);
  void sequence_body_char(char32_t c, long long now_ms);
  void drop_partial() noexcept;
  void flush_partial(long long now_ms);
  void paste_byte(std::uint8_t byte, long long now_ms);
  bool paste_room();
  void paste_text_byte(std::uint8_t byte, long long now_ms);
  void paste_unmatched_end(long long now_ms);
  void paste_char(char32_t c);
  void begin_paste();
  void end_paste();
  void ground_char(char32_t c);
  void finish_csi(char final_byte);
  bool finish_sgr_mouse(char final_byte);
  void finish_ss3(char final_byte);
  bool finish_from_terminfo(std::string_view introducer, char final_byte);
  void x10_byte(std::uint8_t byte);
  // SGR reports say a release by their final byte; X10 reports only by button 3.
  enum class mouse_press { pressed_or_moved, released };
  void mouse(int buttons, mouse_press press, int column, int row);
  void alt_char(char32_t c);
  void esc_then_char(char32_t c, bool alone);
  void unfinished_introducer();
  std::optional<int> terminfo_code(std::string_view introducer, char final_byte) const;
  void reset() {
    state_ = state::ground;
    params_.clear();
    alt_prefix_ = false;
  }

  long long esc_wait_ms_;
  long long sequence_wait_ms_;
  state state_ = state::ground;
  long long since_ms_ = 0;  // when the pending 27 or sequence began
  std::string params_;
  // Esc Esc: the first is Alt for a key sequence that follows, else a key of its own.
  bool alt_prefix_ = false;
  // Where the read in hand is: a read of exactly Esc and one character is Alt with it.
  std::uint64_t reads_ = 0;  // add() calls so far
  std::size_t read_at_ = 0;
  std::size_t read_size_ = 0;
  std::uint64_t esc_read_ = 0;  // the read and the place in it of the pending Esc
  std::size_t esc_at_ = 0;
  bool pair_alone_ = false;  // Esc and the character after it were a read of their own
  std::string x10_;          // the raw bytes of an old-style mouse report so far
  std::optional<char32_t> suspend_;
  std::map<std::string, int, std::less<>> terminfo_keys_;
  std::deque<result> results_;
  std::size_t ctrl_breaks_held_ = 0;

  // Bytes to characters, with the time of the last byte of a character begun.
  char_reader chars_;
  long long partial_since_ms_ = 0;

  // A paste in hand.
  long long paste_silence_ms_;
  std::size_t paste_cap_bytes_;
  std::string paste_;
  std::size_t paste_bytes_ = 0;  // of text, up to the cap
  bool paste_cut_ = false;
  std::size_t end_matched_ = 0;  // bytes of the end bracket seen so far
};

}  // namespace quintavo
