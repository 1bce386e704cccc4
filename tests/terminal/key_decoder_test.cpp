// SPDX-License-Identifier: GPL-3.0-or-later
#include "terminal/key_decoder.h"

#include <gtest/gtest.h>
#include <langinfo.h>
#include <stdlib.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "screen/keys.h"
#include "support/generated_locale.h"
#include "support/printable.h"

namespace quintavo {
namespace {

using testing_support::printable;

constexpr int ctrl_break_seen = -1;
constexpr int refused = -2;
constexpr int suspend_seen = -3;
constexpr int mouse_seen = -4;

// Keys as their codes, and every other result as a code of its own.
std::vector<int> drain(key_decoder& d) {
  using kind = key_decoder::result::kind;
  std::vector<int> codes;
  while (const auto r = d.next()) {
    switch (r->type) {
      case kind::key: codes.push_back(r->code); break;
      case kind::refused: codes.push_back(refused); break;
      case kind::ctrl_break: codes.push_back(ctrl_break_seen); break;
      case kind::suspend: codes.push_back(suspend_seen); break;
      case kind::mouse: codes.push_back(mouse_seen); break;
      case kind::paste: ADD_FAILURE() << "a paste"; break;
    }
  }
  return codes;
}

// Adds the bytes at one moment, then silence long after.
std::vector<int> decode(std::string_view bytes, key_decoder d = key_decoder{}) {
  d.add(bytes, 0);
  d.timeout(10'000);
  return drain(d);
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
      {"\x1b[1;5D\x1b[1;5C\x1b[1;5H\x1b[1;5F",
       {key::ctrl_left, key::ctrl_right, key::ctrl_home, key::ctrl_end}},
      {"\x1bOP\x1b[11~\x1b[[A", {key::f1, key::f1, key::f1}},
      {"\x1b[21~\x1b[23~\x1b[24~", {key::f10, key::f11, key::f12}},
      {"\x1b"
       "d",
       {key::alt_d}},
      {"\x1b"
       "D",
       {key::alt_d}},
      // Esc inside a longer read is the Esc typed ahead, then the key after it.
      {"\x1bq\x1bm\x1b"
       "1\x1b"
       "0",
       {key::esc, 'q', key::esc, 'm', key::esc, '1', key::esc, '0'}},
      {"\x1b\x1b", {key::esc, key::esc}},
      {"\x1b\x03", {key::esc, ctrl_break_seen}},
      {"\x03", {ctrl_break_seen}},
      {"\r\n", {key::enter, key::enter}},
      {"\x7f\x08", {key::backspace, key::backspace}},
      {"\t5a~ ", {key::tab, '5', 'a', '~', ' '}},
      {"\x1bOM\x1bOu\x1bOp", {key::enter, '5', '0'}},
      // The keypad's 5 without NumLock (the Linux console, xterm's two modes): no digit.
      {"\x1b[G\x1b[E\x1bOE\x1b[1;5E",
       {key::keypad_centre, key::keypad_centre, key::keypad_centre, key::scan + 143}},
      {"\x1b[Dx", {key::left, 'x'}},
      // Unknown or foreign sequences are dropped whole; what follows stands.
      {"\x1b[99~a", {'a'}},
      {"\x1b[<0;5;6Mb", {mouse_seen, 'b'}},
      {"\x1b[<64;5;6Mb", {mouse_seen, 'b'}},  // the wheel
      {"\x1b[?1;2cc", {'c'}},
      {"\x1b[201~d", {'d'}},  // an end bracket with no paste begun
      {"\x1b[2 qe", {'e'}},
      {"\x1b[M !!f", {mouse_seen, 'f'}},
      {"\x1b[M` !f", {'f'}},                         // the wheel, on no cell (column 0)
      {"\x1b[<1;2Hf", {'f'}},                        // not a mouse report
      {std::string_view("\0g", 2), {refused, 'g'}},  // NUL is no key
      {"\x1bO5Z", {}},
      {"\x1b[1;\r", {key::enter}},
  };
  for (const auto& c : cases) EXPECT_EQ(decode(c.bytes), c.codes) << printable(c.bytes);
}

TEST(key_decoder, typed_unicode_becomes_code_page_bytes) {
  key_decoder d;
  d.add("\u00E9", 0);  // e acute
  d.add("\u00C4", 0);
  d.add("\u20AC", 0);  // euro sign: not in code page 437
  d.add("\u263A", 0);  // a control code's glyph is not a typed character
  d.add("\u2302", 0);  // the house, 127: a typed character like any other
  EXPECT_EQ(drain(d), (std::vector<int>{0x82, 0x8E, refused, refused, 127}));
}

TEST(key_decoder, lone_esc_only_after_silence) {
  key_decoder d(100, 500);
  d.add("\x1b", 1000);
  EXPECT_EQ(d.wait_ms(1000), 100);
  d.timeout(1060);
  EXPECT_FALSE(d.has_result());
  EXPECT_EQ(d.wait_ms(1060), 40);
  d.timeout(1100);
  EXPECT_EQ(drain(d), std::vector<int>{key::esc});
  EXPECT_EQ(d.wait_ms(1100), -1);
}

TEST(key_decoder, esc_then_bracket_within_the_wait_is_a_sequence) {
  key_decoder d(100, 500);
  d.add("\x1b", 0);
  d.timeout(60);
  d.add("[", 80);
  d.add("D", 90);
  EXPECT_EQ(drain(d), std::vector<int>{key::left});
}

TEST(key_decoder, with_no_esc_wait_a_silence_is_esc_at_once) {
  key_decoder d;  // the terminal library has waited already
  d.add("\x1b", 0);
  EXPECT_EQ(d.wait_ms(0), 0);
  d.timeout(0);
  EXPECT_EQ(drain(d), std::vector<int>{key::esc});
}

TEST(key_decoder, arrow_split_across_reads_is_one_key) {
  key_decoder d;
  d.add("\x1b", 0);
  d.add("[", 0);
  d.timeout(0);
  d.timeout(120);
  d.add("1", 130);
  d.timeout(200);
  d.add(";", 300);
  d.add("5", 300);
  d.timeout(700);  // within the wait counted from the last byte
  d.add("C", 750);
  EXPECT_EQ(drain(d), std::vector<int>{key::ctrl_right});
}

TEST(key_decoder, stalled_sequence_is_dropped_never_esc) {
  key_decoder d(0, 500);
  d.add("\x1b", 0);
  d.add("[", 0);
  d.add("1", 0);
  EXPECT_EQ(d.wait_ms(200), 300);
  d.timeout(499);
  EXPECT_FALSE(d.has_result());
  d.timeout(500);
  EXPECT_FALSE(d.has_result());
  EXPECT_EQ(d.wait_ms(500), -1);
  d.add("D", 510);  // no longer part of a sequence
  EXPECT_EQ(drain(d), std::vector<int>{'D'});
}

// Terminfo's strings give the keys the table lacks; where the table knows a sequence, it wins.
TEST(key_decoder, keys_from_terminfo_strings_the_table_lacks) {
  key_decoder with_terminfo;
  with_terminfo.add_key_sequence("\x1b[25~", key::scan + 84);  // the Linux console's Shift-F1
  with_terminfo.add_key_sequence("\x1bOw", key::f1);           // the table has it as 7
  with_terminfo.add_key_sequence("\x1b[[F", key::f10);
  with_terminfo.add_key_sequence("\x1b[?5x", key::f11);
  with_terminfo.add_key_sequence("\x1b[A", key::f12);  // the table's up
  with_terminfo.add_key_sequence("x", key::f12);       // no Esc: never taken
  const struct {
    std::string_view bytes;
    std::vector<int> codes;
  } cases[] = {
      {"\x1b[25~a", {key::scan + 84, 'a'}},
      {"\x1bOw\x1b[[F\x1b[?5x", {'7', key::f10, key::f11}},
      {"\x1b[A", {key::up}},
      {"x\x1b[26~", {'x'}},
      {"\x1b\x1b[25~", {key::scan + 84}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(decode(c.bytes, with_terminfo), c.codes) << printable(c.bytes);
}

TEST(key_decoder, esc_before_a_key_sequence_is_alt_not_esc) {
  const struct {
    std::string_view bytes;
    std::vector<int> codes;
  } cases[] = {
      {"\x1b\x1b[A", {key::scan + 152}},
      {"\x1b\x1b[1;5D", {key::ctrl_left}},  // a modifier of its own stands
      {"\x1b\x1b[99~", {}},                 // no key: nothing, as the sequence alone
      {"\x1b\x1bx", {key::esc, key::esc, 'x'}},
      {"\x1b\x1b\x1b[B", {key::esc, key::scan + 160}},
      {"\x1b\x1bOp", {key::esc, '0'}},
  };
  for (const auto& c : cases) EXPECT_EQ(decode(c.bytes), c.codes) << printable(c.bytes);
}

// Esc and a key, each read at its moment against the Esc wait: Alt only when the two are one
// read of their own; else Esc and the key, unless they make a whole key sequence.
TEST(key_decoder, esc_is_never_merged_with_a_key_of_a_later_read) {
  struct read {
    std::string_view bytes;
    long long at_ms;
  };
  const struct {
    long long esc_wait_ms;
    std::vector<read> reads;
    std::vector<int> codes;
  } cases[] = {
      {100, {{"\x1by", 0}}, {key::scan + 21}},
      {1000, {{"\x1by", 0}}, {key::scan + 21}},
      {100, {{"\x1b", 0}, {"y", 30}}, {key::esc, 'y'}},
      {1000, {{"\x1b", 0}, {"y", 30}}, {key::esc, 'y'}},
      {100, {{"\x1b", 0}, {"y", 300}}, {key::esc, 'y'}},
      {1000, {{"\x1b", 0}, {"y", 300}}, {key::esc, 'y'}},
      {1000, {{"\x1b", 0}, {"\r", 30}}, {key::esc, key::enter}},
      {100, {{"\x1b\r", 0}}, {key::scan + 28}},
      {100, {{"\x1b\xc3\xa9", 0}}, {}},  // Alt with a character DOS has no code for
      {100, {{"\x1b", 0}, {"\xc3\xa9", 30}}, {key::esc, 0x82}},
      // A whole key sequence across reads is the key, while the wait lasts.
      {100, {{"\x1b", 0}, {"[C", 30}}, {key::right}},
      {1000, {{"\x1b", 0}, {"[C", 300}}, {key::right}},
      {100, {{"\x1b", 0}, {"[C", 300}}, {key::esc, '[', 'C'}},
      {100, {{"\x1b", 0}, {"\x1b[A", 30}}, {key::esc, key::up}},
      {100, {{"\x1b", 0}, {"\x1by", 30}}, {key::esc, key::scan + 21}},
      {100, {{"\x1b", 0}, {"[99~a", 30}}, {'a'}},  // a sequence of no key, as ever
      // Typed ahead: Esc and what follows are separate keys.
      {100,
       {{"4\r\x1b"
         "d\r",
         0}},
       {'4', key::enter, key::esc, 'd', key::enter}},
      {100, {{"ab\x1b", 0}, {"d", 30}}, {'a', 'b', key::esc, 'd'}},
      {100, {{"\x1bOK", 0}}, {key::esc, 'O', 'K'}},
      {100, {{"x\x1bO", 0}}, {'x', key::esc, 'O'}},
      {100, {{"x\x1b[", 0}, {"\r", 30}}, {'x', key::esc, '[', key::enter}},
      // Esc and [ or O alone in a read: Alt with it (DOS has no Alt+[), when nothing follows.
      {100, {{"\x1bO", 0}}, {key::scan + 24}},
      {100, {{"\x1b[", 0}}, {}},
      {100, {{"\x1b\x1b", 0}}, {key::esc, key::esc}},
      {100, {{"\x1b\x1b[A", 0}}, {key::scan + 152}},
  };
  for (const auto& c : cases) {
    key_decoder d(c.esc_wait_ms, std::max(c.esc_wait_ms, 500LL));
    std::string seen;
    for (const read& r : c.reads) {
      d.timeout(r.at_ms);  // the silence until this read, as the terminal's loop gives it
      d.add(r.bytes, r.at_ms);
      seen += printable(r.bytes) + " @" + std::to_string(r.at_ms) + " ";
    }
    d.timeout(10'000);
    EXPECT_EQ(drain(d), c.codes) << seen << "against " << c.esc_wait_ms << " ms";
  }
}

// The terminal's suspend character is the suspend, wherever a key could be; in a paste it is
// a control character like any other.
TEST(key_decoder, the_suspend_character) {
  const struct {
    std::optional<char32_t> suspend;
    std::string_view bytes;
    std::vector<int> codes;
  } cases[] = {
      {U'\x1a',
       "a\x1a"
       "b",
       {'a', suspend_seen, 'b'}},
      {U'\x18', "\x1a\x18", {26, suspend_seen}},  // stty susp ^X
      {std::nullopt, "\x1a", {26}},               // stty susp undef
      {U'\x1a', "\x1b\x1a", {key::esc, suspend_seen}},
      {U'\x1a', "\x03\x1a", {ctrl_break_seen, suspend_seen}},
  };
  for (const auto& c : cases) {
    key_decoder d;
    d.use_suspend_character(c.suspend);
    EXPECT_EQ(decode(c.bytes, d), c.codes) << printable(c.bytes);
  }
  key_decoder d;
  d.use_suspend_character(U'\x1a');
  d.add(
      "\x1b[200~a\x1a"
      "b\x1b[201~",
      0);
  ASSERT_EQ(d.next(), (key_decoder::result{key_decoder::result::kind::paste, 0, "ab"}));
  EXPECT_FALSE(d.has_result());
}

TEST(key_decoder, mouse_reports_sgr_and_x10) {
  using action = mouse_report::action;
  const struct {
    std::string_view bytes;
    std::vector<mouse_report> reports;
  } cases[] = {
      {"\x1b[<0;5;6M\x1b[<32;7;6M\x1b[<0;7;6m",
       {{action::press, 0, 5, 6}, {action::motion, 0, 7, 6}, {action::release, 0, 7, 6}}},
      {"\x1b[<1;9;4M\x1b[<2;3;2M\x1b[<18;3;2M",
       {{action::press, 1, 9, 4}, {action::press, 2, 3, 2}, {action::press, 2, 3, 2}}},
      {"\x1b[<0;300;250M", {{action::press, 0, 300, 250}}},  // beyond 223: SGR only
      {"\x1b[M %&\x1b[M@'&\x1b[M#'&",
       {{action::press, 0, 5, 6}, {action::motion, 0, 7, 6}, {action::release, 3, 7, 6}}},
      {"\x1b[M \xff\xfe", {{action::press, 0, 223, 222}}},  // raw bytes, never UTF-8
      {"\x1b[<0;0;5M\x1b[M \x1f!", {}},                     // no cell
      // The wheel: up, down, in both forms; its releases and its other buttons say nothing.
      {"\x1b[<64;5;6M\x1b[<65;5;6M\x1b[<64;5;6m\x1b[<66;5;6M\x1b[Ma%&",
       {{action::wheel, 0, 5, 6}, {action::wheel, 1, 5, 6}, {action::wheel, 1, 5, 6}}},
  };
  for (const auto& c : cases) {
    key_decoder d;
    d.add(c.bytes, 0);
    std::vector<mouse_report> got;
    while (const auto r = d.next()) {
      EXPECT_EQ(r->type, key_decoder::result::kind::mouse) << printable(c.bytes);
      got.push_back(r->mouse);
    }
    EXPECT_EQ(got, c.reports) << printable(c.bytes);
  }
}

TEST(key_decoder, dos_codes_of_modified_keys) {
  EXPECT_EQ(dos_code(special_key::f5, key_modifier::ctrl), key::ctrl_f5);
  EXPECT_EQ(dos_code(special_key::f1, key_modifier::none), key::f1);
  EXPECT_EQ(dos_code(special_key::f10, key_modifier::none), key::f10);
  EXPECT_EQ(dos_code(special_key::f11, key_modifier::none), key::f11);
  EXPECT_EQ(dos_code(special_key::f12, key_modifier::none), key::f12);
  EXPECT_EQ(dos_code(special_key::home, key_modifier::ctrl), key::ctrl_home);
  EXPECT_EQ(dos_code(special_key::end, key_modifier::ctrl), key::ctrl_end);
  EXPECT_EQ(dos_code(special_key::del, key_modifier::shift), key::del | key::shift_pad);
  EXPECT_EQ(dos_code(special_key::f1, key_modifier::shift), key::scan + 84);
  EXPECT_EQ(dos_code(special_key::enter, key_modifier::alt), key::scan + 28);
  EXPECT_EQ(dos_code(special_key::back_tab, key_modifier::none), key::scan + 15);
}

// Home to Del with Shift, Ctrl or Alt give codes of their own: none is a plain key's, nor
// another modified key's, nor any other key's that the decoder gives.
TEST(key_decoder, every_modified_cursor_pad_key_has_a_code_of_its_own) {
  const special_key pad[] = {special_key::up,      special_key::down,      special_key::left,
                             special_key::right,   special_key::home,      special_key::end,
                             special_key::page_up, special_key::page_down, special_key::ins,
                             special_key::del};
  const key_modifier modifiers[] = {key_modifier::none, key_modifier::shift, key_modifier::ctrl,
                                    key_modifier::alt};
  std::vector<int> others;  // every code of a key outside the cursor pad
  for (int k = static_cast<int>(special_key::f1); k <= static_cast<int>(special_key::back_tab); ++k)
    for (const key_modifier m : modifiers)
      if (const auto code = dos_code(static_cast<special_key>(k), m)) others.push_back(*code);
  for (const char c : std::string_view("qwertyuiopasdfghjklzxcvbnm1234567890-=\t"))
    for (const int code : decode(std::string("\x1b") + c)) others.push_back(code);
  std::vector<int> seen;
  for (const special_key k : pad) {
    for (const key_modifier m : modifiers) {
      const auto code = dos_code(k, m);
      ASSERT_TRUE(code.has_value());
      EXPECT_EQ(std::count(seen.begin(), seen.end(), *code), 0) << *code;
      EXPECT_EQ(std::count(others.begin(), others.end(), *code), 0) << *code;
      EXPECT_GT(*code, key::scan);
      EXPECT_LE(*code, key::scan + 255);
      seen.push_back(*code);
    }
  }
}

TEST(key_decoder, shifted_cursor_pad_sequences) {
  const struct {
    std::string_view bytes;
    std::vector<int> codes;
  } cases[] = {
      // xterm
      {"\x1b[1;2H\x1b[1;2F", {key::home | key::shift_pad, key::end | key::shift_pad}},
      {"\x1b[1;2A\x1b[1;2B\x1b[1;2D\x1b[1;2C",
       {key::up | key::shift_pad, key::down | key::shift_pad, key::left | key::shift_pad,
        key::right | key::shift_pad}},
      {"\x1b[2;2~\x1b[3;2~\x1b[5;2~\x1b[6;2~",
       {key::ins | key::shift_pad, key::del | key::shift_pad, key::page_up | key::shift_pad,
        key::page_down | key::shift_pad}},
      // rxvt
      {"\x1b[7$\x1b[8$\x1b[2$\x1b[3$",
       {key::home | key::shift_pad, key::end | key::shift_pad, key::ins | key::shift_pad,
        key::del | key::shift_pad}},
      {"\x1b[a\x1b[d", {key::up | key::shift_pad, key::left | key::shift_pad}},
      // Shift with Ctrl or Alt as well: the Ctrl or Alt code.
      {"\x1b[1;6H\x1b[1;4D", {key::ctrl_home, key::scan + 155}},
  };
  for (const auto& c : cases) EXPECT_EQ(decode(c.bytes), c.codes) << printable(c.bytes);
}

using result = key_decoder::result;
using namespace std::string_literals;

result key_of(int code) { return {result::kind::key, code, {}}; }
const result refusal{result::kind::refused, 0, {}};
result paste_of(std::string text) { return {result::kind::paste, 0, std::move(text)}; }

std::string describe(const std::vector<result>& results) {
  std::string out;
  for (const result& r : results) {
    if (r.type == result::kind::paste) {
      out += "paste[";
      for (const char c : r.text) out += std::to_string(static_cast<unsigned char>(c)) + " ";
      out += "] ";
    } else if (r.type == result::kind::ctrl_break) {
      out += "break ";
    } else {
      out += std::to_string(r.code) + " ";
    }
  }
  return out;
}

std::vector<result> drain_all(key_decoder& d) {
  std::vector<result> results;
  while (auto r = d.next()) results.push_back(std::move(*r));
  return results;
}

// Feeds raw bytes at one moment, then silence long after.
std::vector<result> decode_bytes(std::string_view bytes, key_decoder d = key_decoder{}) {
  d.add(bytes, 0);
  d.timeout(10'000);
  return drain_all(d);
}

std::string hex(std::string_view bytes) {
  std::string out;
  for (const char c : bytes) {
    char two[4];
    std::snprintf(two, sizeof two, "%02x ", static_cast<unsigned char>(c));
    out += two;
  }
  return out;
}

TEST(key_decoder, bytes_in_utf8_each_invalid_sequence_is_one_refused_character) {
  const struct {
    std::string_view bytes;
    std::vector<int> codes;
  } cases[] = {
      {"\xff"
       "10",
       {refused, '1', '0'}},
      {"ab\xe9"
       "cdefg",
       {'a', 'b', refused, 'c', 'd', 'e', 'f', 'g'}},
      {"\xc3\xa9\xc3\x84", {0x82, 0x8E}},
      {"\xe2\x94\x80\xe2\x96\x88", {196, 219}},
      {"\xe2\x82\xac"
       "x",
       {refused, 'x'}},  // the euro sign: not in code page 437
      {"\xe2\x82"
       "a",
       {refused, 'a'}},  // cut short: one refusal for the two bytes
      {"\x80\xbf"
       "b",
       {refused, refused, 'b'}},                                   // lone continuation bytes
      {"\xc0\xaf\xc1\xbf", {refused, refused, refused, refused}},  // overlong forms
      {"\xe0\x80\xaf", {refused, refused, refused}},
      {"\xed\xa0\x80"
       "c",
       {refused, refused, refused, 'c'}},                          // a surrogate
      {"\xf4\x90\x80\x80", {refused, refused, refused, refused}},  // beyond U+10FFFF
      {"\xf0\x9f\x98\x80"
       "d",
       {refused, 'd'}},                       // valid, but not in code page 437
      {"\xe9\x1b[C", {refused, key::right}},  // the sequence after it stands
      {"\xc3\r", {refused, key::enter}},
      {"\xc3\x03", {refused, ctrl_break_seen}},
      {"\xc3", {refused}},  // unfinished at the silence
  };
  for (const auto& c : cases) {
    key_decoder d;
    d.add(c.bytes, 0);
    d.timeout(10'000);
    EXPECT_EQ(drain(d), c.codes) << hex(c.bytes);
  }
}

TEST(key_decoder, bytes_of_a_one_byte_locale_are_one_character_each) {
  const struct {
    std::string_view bytes;
    std::vector<int> codes;
  } cases[] = {
      {"ab\x82"
       "cd",
       {'a', 'b', refused, 'c', 'd'}},  // a control character in ISO 8859-1
      {"\xe9\xfc\xc4\xa0", {0x82, 0x81, 0x8E, 0xFF}},
      {"\xc3\xa9", {refused, refused}},  // UTF-8 is two characters here
      {"\xff"
       "10",
       {0x98, '1', '0'}},  // y with diaeresis
      {"\xa4"
       "z",
       {refused, 'z'}},  // the currency sign: not in CP437
  };
  for (const auto& c : cases) {
    key_decoder d;
    d.use_encoding(byte_encoding::single_byte(latin1_high_bytes()));
    d.add(c.bytes, 0);
    d.timeout(10'000);
    EXPECT_EQ(drain(d), c.codes) << hex(c.bytes);
  }
}

TEST(key_decoder, a_byte_table_without_a_character_refuses_the_byte) {
  high_byte_table table{};
  table[0xE9 - 0x80] = U'\u00E9';
  key_decoder d;
  d.use_encoding(byte_encoding::single_byte(table));
  d.add(
      "\xe9\xe8"
      "a",
      0);
  EXPECT_EQ(drain(d), (std::vector<int>{0x82, refused, 'a'}));
}

TEST(key_decoder, an_unfinished_utf8_character_waits_for_the_rest_then_is_refused) {
  key_decoder d(0, 500);
  d.add("\xc3", 100);
  EXPECT_EQ(d.wait_ms(300), 300);
  d.timeout(300);
  EXPECT_FALSE(d.has_result());
  d.add("\xa9", 350);  // the rest of it, in a later read
  EXPECT_EQ(drain(d), std::vector<int>{0x82});
  d.add("\xe2", 400);
  d.timeout(900);
  EXPECT_EQ(drain(d), std::vector<int>{refused});
  EXPECT_EQ(d.wait_ms(900), -1);
}

TEST(key_decoder, one_long_silence_ends_an_unfinished_character_and_what_it_was_in) {
  key_decoder d(0, 500);
  d.add(std::string_view("\x1b[M"), 0);
  d.add("\xf2", 100);  // in an old-style mouse report's three raw bytes
  d.timeout(10'000);
  EXPECT_EQ(drain(d), std::vector<int>{});
  EXPECT_EQ(d.wait_ms(10'000), -1);
}

TEST(key_decoder, pastes_from_bytes) {
  const struct {
    std::string_view bytes;
    std::vector<result> results;
  } cases[] = {
      // Line ends and other control characters of a paste are dropped; what follows is typed.
      {"\x1b[200~first note\rsecond note\rthird\r\x1b[201~\r",
       {paste_of("first notesecond notethird"), key_of(key::enter)}},
      {"a\x1b[200~b\x1b[201~c", {key_of('a'), paste_of("b"), key_of('c')}},
      {"\x1b[200~\x1b[201~", {paste_of("")}},
      {"\x1b[200~1\t2\x03"
       "3\x7f"
       "4\n5\x08"
       "6\x1b"
       "7\x1b\x1b[201~",
       {paste_of("1234567")}},
      // What looked like the end bracket, but is not, is text (its Esc dropped).
      {"\x1b[200~\x1b[2x\x1b[201x\x1b[20\x1b[201~", {paste_of("[2x[201x[20")}},
      {"\x1b[200~\x1b[A\x1b[31m!\x1b[201~", {paste_of("[A[31m!")}},
      // UTF-8 through the same code page as typing; invalid bytes are refused characters.
      {"\x1b[200~\xc3\xa9\xe2\x82\xac\xff\xe2\x82\x1b[201~", {paste_of("\x82\0\0\0"s)}},
      {"\x1b[200~\xc2\x85\xc2\xa0\x1b[201~", {paste_of("\xff")}},  // NEL is a control, NBSP is 255
      // A paste right after a typed Esc: Esc stays a key.
      {"\x1b\x1b[200~x\x1b[201~", {key_of(key::esc), paste_of("x")}},
  };
  for (const auto& c : cases) {
    const auto got = decode_bytes(c.bytes);
    EXPECT_EQ(describe(got), describe(c.results)) << printable(c.bytes);
    EXPECT_EQ(got, c.results) << printable(c.bytes);
  }
}

TEST(key_decoder, paste_brackets_split_across_reads) {
  // Every split point of a bracketed paste between two reads, 40 ms apart.
  const std::string_view bytes = "\x1b[200~ab\rc\x1b[201~d";
  for (std::size_t split = 1; split < bytes.size(); ++split) {
    key_decoder d(100, 500);
    long long now = 1000;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      if (i == split) {
        d.timeout(now);
        now += 40;
        d.timeout(now);
      }
      d.add(bytes.substr(i, 1), now);
    }
    d.timeout(now + 10'000);
    EXPECT_EQ(drain_all(d), (std::vector<result>{paste_of("abc"), key_of('d')}))
        << "split at " << split;
  }
}

TEST(key_decoder, an_unterminated_paste_ends_after_a_silence) {
  key_decoder d(0, 500, 300);
  d.add(std::string_view("\x1b[200~ab\r"), 1000);
  EXPECT_EQ(d.wait_ms(1100), 200);
  d.timeout(1100);
  d.add("c", 1200);  // the silence counts from the last byte
  d.timeout(1499);
  EXPECT_FALSE(d.has_result());
  d.timeout(1500);
  EXPECT_EQ(drain_all(d), std::vector<result>{paste_of("abc")});
  EXPECT_EQ(d.wait_ms(1500), -1);
  d.add("\r", 1600);  // the keyboard again
  EXPECT_EQ(drain_all(d), std::vector<result>{key_of(key::enter)});
}

result cut_paste_of(std::string text) { return {result::kind::paste, 0, std::move(text), true}; }

// Past the cap a paste keeps going to its end bracket: the rest is dropped, never typed.
TEST(key_decoder, a_paste_past_its_cap_is_cut_and_lasts_to_its_end_bracket) {
  const struct {
    std::string_view bytes;
    std::vector<result> results;
  } cases[] = {
      {"\x1b[200~abc\rdefgh\ri\r\x03\x1b\x1b[D\x1b[201~5", {cut_paste_of("abcdefg"), key_of('5')}},
      {"\x1b[200~abcdefgh\x1b[201~5", {paste_of("abcdefgh"), key_of('5')}},  // at the cap: whole
      {"\x1b[200~abcdefghi\x1b[201~5", {cut_paste_of("abcdefgh"), key_of('5')}},
      // An end bracket begun below the cap is text as far as the cap goes.
      {"\x1b[200~abcdef\x1b[20x\x1b[201~\r", {cut_paste_of("abcdef[2"), key_of(key::enter)}},
      {"\x1b[200~abcdefgh\x1b[20\x1b[201~\r", {cut_paste_of("abcdefgh"), key_of(key::enter)}},
      // A character the cap cuts in two goes with the rest.
      {"\x1b[200~abcdefg\xc3\xa9\x1b[201~x", {cut_paste_of("abcdefg"), key_of('x')}},
      {"\x1b[200~abcdef\xc3\xa9\x1b[201~x", {paste_of("abcdef\x82"), key_of('x')}},
      // Unterminated: it ends at the silence, and only then is the keyboard back.
      {"\x1b[200~abcdefgh\r\ri\r", {cut_paste_of("abcdefgh")}},
  };
  for (const auto& c : cases) {
    const auto got = decode_bytes(c.bytes, key_decoder(0, 500, 500, 8));
    EXPECT_EQ(describe(got), describe(c.results)) << printable(c.bytes);
    EXPECT_EQ(got, c.results) << printable(c.bytes);
  }
}

// Pastes of 4,200 bytes, 11 kB and 1 MB of lines at the default cap, each read as a slow link
// delivers it: in pieces, with stalls of two seconds in between.
TEST(key_decoder, a_long_paste_stalling_on_a_slow_link_gives_no_key) {
  for (const std::size_t size : {std::size_t{4200}, std::size_t{11'000}, std::size_t{1'000'000}}) {
    std::string text;
    while (text.size() < size) text += "line " + std::to_string(text.size()) + "\r";
    text.resize(size);
    key_decoder d;
    long long now = 0;
    d.add(std::string_view("\x1b[200~"), now);
    for (std::size_t at = 0; at < text.size(); ++at) {
      if (at % 3000 == 2999) {
        d.timeout(now);
        now += 2000;
        d.timeout(now);
        ASSERT_FALSE(d.has_result()) << size << " bytes, stalled at " << at;
        ASSERT_TRUE(d.pasting());
      }
      d.add(std::string_view(text).substr(at, 1), now);
    }
    d.add(std::string_view("\x1b[201~\r"), now);
    const auto got = drain_all(d);
    ASSERT_EQ(got.size(), 2u) << size << " bytes: " << describe(got).substr(0, 200);
    std::string kept = text.substr(0, key_decoder::default_paste_cap_bytes);
    std::erase(kept, '\r');
    EXPECT_EQ(got[0], cut_paste_of(kept)) << size << " bytes";
    EXPECT_EQ(got[1], key_of(key::enter)) << size << " bytes";
  }
}

TEST(key_decoder, an_unterminated_paste_waits_seconds_before_the_keyboard_is_back) {
  key_decoder d;
  d.add(std::string_view("\x1b[200~ab\r"), 0);
  d.timeout(2500);
  EXPECT_FALSE(d.has_result());
  d.add("\r", 2500);  // still the paste's
  EXPECT_EQ(d.wait_ms(2500), key_decoder::default_paste_silence_ms);
  d.timeout(2500 + key_decoder::default_paste_silence_ms);
  EXPECT_EQ(drain_all(d), std::vector<result>{paste_of("ab")});
  d.add("\r", 6000);
  EXPECT_EQ(drain_all(d), std::vector<result>{key_of(key::enter)});
}

// A character whose bytes a stall splits is whole, however long the stall within the paste.
TEST(key_decoder, a_character_split_inside_a_paste_waits_with_the_paste) {
  key_decoder d(0, 500, 3000);
  d.add(std::string_view("\x1b[200~\xc3"), 0);
  EXPECT_EQ(d.wait_ms(1000), 2000);
  d.timeout(1000);
  d.add("\xa9", 1000);
  d.add(std::string_view("\xe2\x94"), 1000);
  d.timeout(4000);  // the silence: the cut-short character is one refused character
  EXPECT_EQ(drain_all(d), std::vector<result>{paste_of("\x82\0"s)});
}

// However the reads split the opening bracket (in one read, or a byte a read), a character
// begun before it is refused before the paste and takes no room in it.
TEST(key_decoder, a_character_begun_before_a_paste_is_no_part_of_it) {
  const std::string_view bytes = "\x1b[200~abcd\x1b[201~";
  for (const bool one_read : {true, false}) {
    key_decoder d(0, 500, 3000, 4);
    d.add("\xe2", 0);
    if (one_read)
      d.add(bytes, 0);
    else
      for (std::size_t i = 0; i < bytes.size(); ++i) d.add(bytes.substr(i, 1), 0);
    EXPECT_EQ(drain_all(d), (std::vector<result>{refusal, paste_of("abcd")}))
        << (one_read ? "in one read" : "a byte a read");
  }
}

// Key sequences inside a paste, the table's and terminfo's, are text (their Esc dropped).
TEST(key_decoder, keys_inside_a_paste_are_text) {
  key_decoder d;
  d.add_key_sequence("\x1b[25~", key::scan + 84);
  d.add("\x1b[200~a\x7f\r\x1b[25~\x1bOw\x1b[<0;5;6Mb\x1b[201~\r", 0);
  EXPECT_EQ(drain_all(d), (std::vector<result>{paste_of("a[25~Ow[<0;5;6Mb"), key_of(key::enter)}));
}

TEST(key_decoder, pastes_in_a_one_byte_locale) {
  key_decoder d;
  d.use_encoding(byte_encoding::single_byte(latin1_high_bytes()));
  d.add(std::string_view("\x1b[200~\xe9\x82\xa4\x1b[201~"), 0);
  EXPECT_EQ(drain_all(d), std::vector<result>{paste_of("\x82\0"s)});
}

// A multibyte locale other than UTF-8, through the C library's own decoder.
class key_decoder_gb18030 : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto made = testing_support::generate_locale("zh_CN", "GB18030");
    if (!made.why_not.empty()) GTEST_SKIP() << made.why_not;
    ::setenv("LOCPATH", made.locpath.c_str(), 1);
    if (std::setlocale(LC_CTYPE, made.name.c_str()) == nullptr)
      GTEST_SKIP() << "the C library does not take the generated " << made.name;
    ASSERT_STREQ(nl_langinfo(CODESET), "GB18030");
  }
  void TearDown() override {
    std::setlocale(LC_CTYPE, "C");
    ::unsetenv("LOCPATH");
  }
};

TEST_F(key_decoder_gb18030, typed_characters_are_whole) {
  const struct {
    std::string_view bytes;
    std::vector<int> codes;
  } cases[] = {
      {"\x81\x40", {refused}},  // U+4E02: two bytes, one character, not in CP437
      {"\xa8\xa6\xa9\xa4", {0x82, 0xC4}},
      {"\x81\x30\x84\x35"
       "5",
       {0x9C, '5'}},  // the pound sign: four bytes
      {"a\xff"
       "b",
       {'a', refused, 'b'}},
      {"\x81 a", {refused, ' ', 'a'}},  // cut short: one refusal, the byte that showed it stands
      {"\x81\x30\x84"
       "a",
       {refused, 'a'}},
      {"\x81\x1b[C", {refused, key::right}},
      {"\x81\r", {refused, key::enter}},
      {"\xa8", {refused}},  // unfinished at the silence
  };
  for (const auto& c : cases) {
    key_decoder d;
    d.use_encoding(byte_encoding::multibyte());
    d.add(c.bytes, 0);
    d.timeout(10'000);
    EXPECT_EQ(drain(d), c.codes) << hex(c.bytes);
  }
}

TEST_F(key_decoder_gb18030, a_character_split_across_reads_waits_for_the_rest) {
  key_decoder d(0, 500);
  d.use_encoding(byte_encoding::multibyte());
  d.add("\x81", 100);
  EXPECT_EQ(d.wait_ms(300), 300);
  d.timeout(300);
  d.add("\x30", 350);
  d.add("\x84", 350);
  d.timeout(600);
  EXPECT_FALSE(d.has_result());
  d.add("\x35", 700);
  EXPECT_EQ(drain(d), std::vector<int>{0x9C});
  EXPECT_EQ(d.wait_ms(700), -1);
}

TEST_F(key_decoder_gb18030, pastes) {
  key_decoder d;
  d.use_encoding(byte_encoding::multibyte());
  d.add(std::string_view("\x1b[200~\xa8\xa6\x81\x40x\r\x81\x1b[201~"), 0);
  EXPECT_EQ(drain_all(d), std::vector<result>{paste_of("\x82\0x\0"s)});
}

TEST(key_decoder, escape_delay_from_the_environment) {
  const struct {
    const char* value;
    long long ms;
  } cases[] = {
      {nullptr, 100},
      {"", 100},
      {"250", 250},
      {"0", 0},
      {"1000", 1000},
      {"abc", 100},
      {"-5", 100},
      {"12x", 100},
      {" 50", 100},
      {"20000", 10'000},
      {"99999999999999999999999", 10'000},
  };
  for (const auto& c : cases)
    EXPECT_EQ(escape_delay_ms(c.value), c.ms) << (c.value ? c.value : "(unset)");
}

}  // namespace
}  // namespace quintavo
