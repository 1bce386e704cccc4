#include "screen/key_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "screen/keys.h"

namespace quintavo {
namespace {

constexpr int ctrl_break_seen = -1;

std::vector<int> drain(key_decoder& d) {
  std::vector<int> codes;
  while (const auto r = d.next())
    codes.push_back(r->type == key_decoder::result::kind::ctrl_break ? ctrl_break_seen : r->code);
  return codes;
}

// Feeds the bytes as characters at one moment, then silence long after.
std::vector<int> decode(std::string_view bytes, key_decoder d = key_decoder{}) {
  for (const char c : bytes) d.feed_char(static_cast<unsigned char>(c), 0);
  d.idle(10'000);
  return drain(d);
}

std::string printable(std::string_view bytes) {
  std::string out;
  for (const char c : bytes) {
    if (c == 27)
      out += "\\e";
    else if (static_cast<unsigned char>(c) < 32)
      out += "^" + std::string(1, static_cast<char>(c + 64));
    else
      out += c;
  }
  return out;
}

TEST(key_decoder, sequences_and_characters) {
  const struct {
    std::string_view bytes;
    std::vector<int> codes;
  } cases[] = {
      {"\x1b", {key::esc}},
      {"\x1b[D", {key::left}},
      {"\x1bOD", {key::left}},
      {"\x1b[A\x1b[B\x1b[C", {key::up, key::down, key::right}},
      {"\x1b[H", {key::home}},
      {"\x1bOH", {key::home}},
      {"\x1b[1~", {key::home}},
      {"\x1b[7~", {key::home}},
      {"\x1b[F", {key::end}},
      {"\x1bOF", {key::end}},
      {"\x1b[4~", {key::end}},
      {"\x1b[8~", {key::end}},
      {"\x1b[2~\x1b[3~\x1b[5~\x1b[6~", {key::ins, key::del, key::page_up, key::page_down}},
      {"\x1b[15;5~", {key::ctrl_f5}},
      {"\x1b[15^", {key::ctrl_f5}},
      {"\x1b[1;5D\x1b[1;5C\x1b[1;5H\x1b[1;5F", {key::ctrl_left, key::ctrl_right, key::ctrl_home, key::ctrl_end}},
      {"\x1bOP\x1b[11~\x1b[[A", {key::f1, key::f1, key::f1}},
      {"\x1b[21~\x1b[23~\x1b[24~", {key::f10, key::f11, key::f12}},
      {"\x1b" "d", {key::alt_d}},
      {"\x1b" "D", {key::alt_d}},
      {"\x1bq\x1bm\x1b" "1\x1b" "0", {key::scan + 16, key::scan + 50, key::scan + 120, key::scan + 129}},
      {"\x1b\x1b", {key::esc, key::esc}},
      {"\x1b\x03", {key::esc, ctrl_break_seen}},
      {"\x03", {ctrl_break_seen}},
      {"\r\n", {key::enter, key::enter}},
      {"\x7f\x08", {key::backspace, key::backspace}},
      {"\t5a~ ", {key::tab, '5', 'a', '~', ' '}},
      {"\x1bOM\x1bOu\x1bOp", {key::enter, '5', '0'}},
      {"\x1b[Dx", {key::left, 'x'}},
      // Unknown or foreign sequences are dropped whole; what follows stands.
      {"\x1b[99~a", {'a'}},
      {"\x1b[<0;5;6Mb", {'b'}},
      {"\x1b[?1;2cc", {'c'}},
      {"\x1b[200~d", {'d'}},
      {"\x1b[2 qe", {'e'}},
      {"\x1b[M !!f", {'f'}},
      {"\x1bO5Z", {}},
      {"\x1b[1;\r", {key::enter}},
  };
  for (const auto& c : cases) EXPECT_EQ(decode(c.bytes), c.codes) << printable(c.bytes);
}

TEST(key_decoder, typed_unicode_becomes_code_page_bytes) {
  key_decoder d;
  d.feed_char(U'\u00E9', 0);  // e acute
  d.feed_char(U'\u00C4', 0);
  d.feed_char(U'\u20AC', 0);  // euro sign: not in code page 437
  d.feed_char(U'\u263A', 0);  // a control code's glyph is not a typed character
  EXPECT_EQ(drain(d), (std::vector<int>{0x82, 0x8E, key_decoder::unmappable, key_decoder::unmappable}));
}

TEST(key_decoder, lone_esc_only_after_silence) {
  key_decoder d(100, 500);
  d.feed_char(27, 1000);
  EXPECT_EQ(d.wait_ms(1000), 100);
  d.idle(1060);
  EXPECT_FALSE(d.has_result());
  EXPECT_EQ(d.wait_ms(1060), 40);
  d.idle(1100);
  EXPECT_EQ(drain(d), std::vector<int>{key::esc});
  EXPECT_EQ(d.wait_ms(1100), -1);
}

TEST(key_decoder, esc_then_bracket_within_the_wait_is_a_sequence) {
  key_decoder d(100, 500);
  d.feed_char(27, 0);
  d.idle(60);
  d.feed_char('[', 80);
  d.feed_char('D', 90);
  EXPECT_EQ(drain(d), std::vector<int>{key::left});
}

TEST(key_decoder, with_no_esc_wait_a_silence_is_esc_at_once) {
  key_decoder d;  // the terminal library has waited already
  d.feed_char(27, 0);
  EXPECT_EQ(d.wait_ms(0), 0);
  d.idle(0);
  EXPECT_EQ(drain(d), std::vector<int>{key::esc});
}

TEST(key_decoder, arrow_split_across_reads_is_one_key) {
  key_decoder d;
  d.feed_char(27, 0);
  d.feed_char('[', 0);
  d.idle(0);
  d.idle(120);
  d.feed_char('1', 130);
  d.idle(200);
  d.feed_char(';', 300);
  d.feed_char('5', 300);
  d.idle(700);  // within the wait counted from the last byte
  d.feed_char('C', 750);
  EXPECT_EQ(drain(d), std::vector<int>{key::ctrl_right});
}

TEST(key_decoder, stalled_sequence_is_dropped_never_esc) {
  key_decoder d(0, 500);
  d.feed_char(27, 0);
  d.feed_char('[', 0);
  d.feed_char('1', 0);
  EXPECT_EQ(d.wait_ms(200), 300);
  d.idle(499);
  EXPECT_FALSE(d.has_result());
  d.idle(500);
  EXPECT_FALSE(d.has_result());
  EXPECT_EQ(d.wait_ms(500), -1);
  d.feed_char('D', 510);  // no longer part of a sequence
  EXPECT_EQ(drain(d), std::vector<int>{'D'});
}

TEST(key_decoder, keys_the_library_decoded) {
  key_decoder d;
  d.feed_key(special_key::home, key_modifier::none, 0);
  d.feed_key(special_key::f5, key_modifier::ctrl, 0);
  d.feed_key(special_key::backspace, key_modifier::none, 0);
  d.feed_key(special_key::enter, key_modifier::none, 0);
  d.feed_key(special_key::left, key_modifier::shift, 0);
  d.feed_key(special_key::back_tab, key_modifier::ctrl, 0);  // no DOS code: nothing
  EXPECT_EQ(drain(d), (std::vector<int>{key::home, key::ctrl_f5, key::backspace, key::enter, key::left}));
}

TEST(key_decoder, esc_before_a_decoded_key_is_alt_not_esc) {
  key_decoder d;
  d.feed_char(27, 0);
  d.feed_key(special_key::up, key_modifier::none, 0);
  d.feed_char(27, 0);
  d.feed_unknown(0);
  d.idle(1000);
  EXPECT_EQ(drain(d), std::vector<int>{key::scan + 152});
}

TEST(key_decoder, dos_codes_of_modified_keys) {
  EXPECT_EQ(dos_code(special_key::f5, key_modifier::ctrl), key::ctrl_f5);
  EXPECT_EQ(dos_code(special_key::f1, key_modifier::none), key::f1);
  EXPECT_EQ(dos_code(special_key::f10, key_modifier::none), key::f10);
  EXPECT_EQ(dos_code(special_key::f11, key_modifier::none), key::f11);
  EXPECT_EQ(dos_code(special_key::f12, key_modifier::none), key::f12);
  EXPECT_EQ(dos_code(special_key::home, key_modifier::ctrl), key::ctrl_home);
  EXPECT_EQ(dos_code(special_key::end, key_modifier::ctrl), key::ctrl_end);
  EXPECT_EQ(dos_code(special_key::del, key_modifier::shift), key::del);
  EXPECT_EQ(dos_code(special_key::enter, key_modifier::alt), key::scan + 28);
  EXPECT_EQ(dos_code(special_key::back_tab, key_modifier::none), key::scan + 15);
}

}  // namespace
}  // namespace quintavo
