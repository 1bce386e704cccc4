// Turns what the terminal delivers into DOS key codes: characters (already decoded from the
// locale's encoding), special keys that the terminal library recognised, and silences.
// Escape sequences the library did not recognise are decoded here or dropped: an escape
// sequence is never taken as Esc. Pure: no terminal, time comes from the caller.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

namespace quintavo {

enum class special_key : std::uint8_t {
  up, down, left, right, home, end, page_up, page_down, ins, del,
  f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12,
  backspace, enter, back_tab,
};

enum class key_modifier : std::uint8_t { none, shift, alt, ctrl };

// The DOS code of a special key with a modifier, or nullopt where DOS has none.
std::optional<int> dos_code(special_key key, key_modifier modifier);

class key_decoder {
 public:
  // A typed character that code page 437 lacks: refused like any refused character.
  static constexpr int unmappable = 0;

  struct result {
    enum class kind : std::uint8_t { key, ctrl_break };
    kind type = kind::key;
    int code = 0;
    friend bool operator==(const result&, const result&) = default;
  };

  // esc_wait_ms: silence after a 27 that makes it Esc (0 when the terminal library has
  // already waited); sequence_wait_ms: silence after which a started sequence is dropped.
  explicit key_decoder(long long esc_wait_ms = 0, long long sequence_wait_ms = 500);

  void feed_char(char32_t code_point, long long now_ms);
  void feed_key(special_key key, key_modifier modifier, long long now_ms);
  // A key that has no DOS code: it ends a pending 27 or sequence and gives nothing.
  void feed_unknown(long long now_ms);
  // Nothing more to read at now_ms.
  void idle(long long now_ms);

  std::optional<result> next();
  bool has_result() const noexcept { return !results_.empty(); }
  // How long the caller may wait for input before calling idle(): -1 for as long as it
  // likes, 0 when it must look without waiting.
  long long wait_ms(long long now_ms) const noexcept;

 private:
  enum class state : std::uint8_t { ground, esc, csi, ss3, linux_function, skip };

  void emit(int code) { results_.push_back({result::kind::key, code}); }
  void ground_char(char32_t c);
  void finish_csi(char final_byte);
  void finish_ss3(char final_byte);
  void alt_char(char32_t c);
  void reset() { state_ = state::ground; params_.clear(); }

  long long esc_wait_ms_;
  long long sequence_wait_ms_;
  state state_ = state::ground;
  long long since_ms_ = 0;  // when the pending 27 or sequence began
  std::string params_;
  int skip_left_ = 0;
  std::deque<result> results_;
};

}  // namespace quintavo
