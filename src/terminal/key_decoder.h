// Turns what the terminal delivers into DOS key codes: raw bytes in the locale's encoding
// (or characters already decoded), special keys that the terminal library recognised, and
// silences. Escape sequences the library did not recognise are decoded here or dropped: an
// escape sequence is never taken as Esc. Text the terminal brackets as pasted comes out as
// one paste, never as keys. Pure: no terminal, time comes from the caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "terminal/key_table.h"
#include "text/char_reader.h"

namespace quintavo {

// The Esc delay in milliseconds from the ESCDELAY variable's value (nullptr: unset); an
// unset, empty or malformed value gives the default, a huge one is held to ten seconds.
long long escape_delay_ms(const char* value) noexcept;
inline constexpr long long default_escape_delay_ms = 100;

class key_decoder {
 public:
  // A typed character that code page 437 lacks, or bytes that are no character in the
  // locale's encoding: refused like any refused character.
  static constexpr int unmappable = 0;

  struct result {
    enum class kind : std::uint8_t { key, ctrl_break, paste };
    kind type = kind::key;
    int code = 0;
    // A paste: its characters as CP437 bytes, unmappable standing for one that CP437 lacks;
    // line ends, tabs and every other control character are left out.
    std::string text;
    // A paste longer than the cap: what came past it was dropped.
    bool cut = false;
    friend bool operator==(const result&, const result&) = default;
  };

  // A paste lasts until its end bracket; one whose end bracket never comes ends after this
  // silence, long enough that a slow link stalling in mid-paste does not reach it. Past the
  // cap its bytes are dropped, never typed.
  static constexpr long long default_paste_silence_ms = 3000;
  static constexpr std::size_t default_paste_cap_bytes = 4096;

  // esc_wait_ms: silence after a 27 that makes it Esc (0 when the terminal library has
  // already waited); sequence_wait_ms: silence after which a started sequence is dropped.
  explicit key_decoder(long long esc_wait_ms = 0, long long sequence_wait_ms = 500,
                       long long paste_silence_ms = default_paste_silence_ms,
                       std::size_t paste_cap_bytes = default_paste_cap_bytes);

  // Bytes are UTF-8 unless this is called.
  void use_encoding(const byte_encoding& encoding) { chars_ = char_reader(encoding); }

  // One byte as read from the terminal.
  void feed_byte(std::uint8_t byte, long long now_ms);
  void feed_char(char32_t code_point, long long now_ms);
  void feed_key(special_key key, key_modifier modifier, long long now_ms);
  // A key that has no DOS code: it ends a pending 27 or sequence and gives nothing.
  void feed_unknown(long long now_ms);
  // Nothing more to read at now_ms.
  void idle(long long now_ms);

  // Inside a bracketed paste: what the terminal library took for keys is pasted text.
  bool pasting() const noexcept { return state_ == state::paste; }

  std::optional<result> next();
  bool has_result() const noexcept { return !results_.empty(); }
  // How long the caller may wait for input before calling idle(): -1 for as long as it
  // likes, 0 when it must look without waiting.
  long long wait_ms(long long now_ms) const noexcept;

 private:
  enum class state : std::uint8_t { ground, esc, csi, ss3, linux_function, skip, paste };

  void emit(int code) { results_.push_back({result::kind::key, code, {}, false}); }
  void decode_byte(std::uint8_t byte, long long now_ms);
  void take_char(char32_t c, long long now_ms);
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
  void finish_ss3(char final_byte);
  void alt_char(char32_t c);
  void reset() {
    state_ = state::ground;
    params_.clear();
  }

  long long esc_wait_ms_;
  long long sequence_wait_ms_;
  state state_ = state::ground;
  long long since_ms_ = 0;  // when the pending 27 or sequence began
  std::string params_;
  int skip_left_ = 0;
  std::deque<result> results_;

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
