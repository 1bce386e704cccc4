// SPDX-License-Identifier: GPL-3.0-or-later
// The key decoder inside a bracketed paste: every byte up to the end bracket is text.
#include <string_view>
#include <utility>

#include "terminal/key_decoder.h"

namespace quintavo {

namespace {

constexpr std::string_view paste_end = "\x1b[201~";

bool control_character(char32_t c) { return c < 32 || (c >= 127 && c < 0xA0); }

}  // namespace

void key_decoder::begin_paste() {
  emit_prefix_esc();
  // A character begun before the paste is no part of it, as when the bracket comes as bytes.
  flush_partial(since_ms_);
  reset();
  state_ = state::paste;
  paste_.clear();
  paste_bytes_ = 0;
  paste_cut_ = false;
  end_matched_ = 0;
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
  const auto byte = typed_character(c);
  paste_ += static_cast<char>(byte ? *byte : unmappable);
}

void key_decoder::end_paste() {
  paste_unmatched_end(since_ms_);
  if (chars_.pending()) {
    drop_partial();
    paste_char(char_reader::refused);
  }
  results_.push_back({.type = result::kind::paste, .text = std::move(paste_), .cut = paste_cut_});
  paste_.clear();
  paste_bytes_ = 0;
  paste_cut_ = false;
  reset();
}

}  // namespace quintavo
