// SPDX-License-Identifier: GPL-3.0-or-later
#include "terminal/key_table.h"

#include <array>
#include <stdexcept>
#include <string_view>

#include "screen/keys.h"

namespace quintavo {

namespace {

using k = special_key;
constexpr special_key centre = k::keypad_centre;

// The lookups and the list of sequences read a row differently: make_index uses only the opening
// bytes, the number and the last byte, so "_" never reaches an index, while table_key_sequences
// replaces it with a digit.
struct xterm_key {
  std::string_view sequence;  // "_": where the modifier parameter goes
  special_key key;
};

// Every key sequence that is decoded, once: plain, and with "_" the xterm modifier parameter.
constexpr xterm_key xterm_keys[] = {
    {"\033[A", k::up},         {"\033OA", k::up},           {"\033[1;_A", k::up},
    {"\033[B", k::down},       {"\033OB", k::down},         {"\033[1;_B", k::down},
    {"\033[C", k::right},      {"\033OC", k::right},        {"\033[1;_C", k::right},
    {"\033[D", k::left},       {"\033OD", k::left},         {"\033[1;_D", k::left},
    {"\033[H", k::home},       {"\033OH", k::home},         {"\033[1;_H", k::home},
    {"\033[F", k::end},        {"\033OF", k::end},          {"\033[1;_F", k::end},
    {"\033OP", k::f1},         {"\033[1;_P", k::f1},        {"\033OQ", k::f2},
    {"\033[1;_Q", k::f2},      {"\033OR", k::f3},           {"\033[1;_R", k::f3},
    {"\033OS", k::f4},         {"\033[1;_S", k::f4},        {"\033[1~", k::home},
    {"\033[1;_~", k::home},    {"\033[2~", k::ins},         {"\033[2;_~", k::ins},
    {"\033[3~", k::del},       {"\033[3;_~", k::del},       {"\033[4~", k::end},
    {"\033[4;_~", k::end},     {"\033[5~", k::page_up},     {"\033[5;_~", k::page_up},
    {"\033[6~", k::page_down}, {"\033[6;_~", k::page_down}, {"\033[7~", k::home},
    {"\033[7;_~", k::home},    {"\033[8~", k::end},         {"\033[8;_~", k::end},
    {"\033[11~", k::f1},       {"\033[11;_~", k::f1},       {"\033[12~", k::f2},
    {"\033[12;_~", k::f2},     {"\033[13~", k::f3},         {"\033[13;_~", k::f3},
    {"\033[14~", k::f4},       {"\033[14;_~", k::f4},       {"\033[15~", k::f5},
    {"\033[15;_~", k::f5},     {"\033[17~", k::f6},         {"\033[17;_~", k::f6},
    {"\033[18~", k::f7},       {"\033[18;_~", k::f7},       {"\033[19~", k::f8},
    {"\033[19;_~", k::f8},     {"\033[20~", k::f9},         {"\033[20;_~", k::f9},
    {"\033[21~", k::f10},      {"\033[21;_~", k::f10},      {"\033[23~", k::f11},
    {"\033[23;_~", k::f11},    {"\033[24~", k::f12},        {"\033[24;_~", k::f12},
    {"\033[Z", k::back_tab},   {"\033OM", k::enter},  // the keypad's Enter
    {"\033[[A", k::f1},                               // the Linux console
    {"\033[[B", k::f2},        {"\033[[C", k::f3},          {"\033[[D", k::f4},
    {"\033[[E", k::f5},        {"\033[G", centre},          {"\033[E", centre},
    {"\033OE", centre},
};

// The table by the bytes that tell its sequences apart; a sequence given two keys fails the build.
struct key_index {
  // One slot for each ASCII byte, so a final byte is its own index; an empty slot means that no
  // key ends that way.
  std::array<std::optional<special_key>, 128> csi_final{};
  // Indexed by the number before ";" or "~", at most 24 in the table. A row numbered 32 or more
  // would index past the array during constant evaluation and so fail the build.
  std::array<std::optional<special_key>, 32> csi_number{};
  std::array<std::optional<special_key>, 128> ss3_final{};
  std::array<std::optional<special_key>, 128> linux_final{};
};

// Rows may share a slot as long as they agree: "\033[A" and "\033[1;_A" both put k::up under 'A'.
// A differing key reaches the throw, which a constant expression cannot evaluate, so compilation
// stops there.
constexpr void put(std::optional<special_key>& slot, special_key key) {
  if (slot && *slot != key) throw std::logic_error("two keys for one key sequence");
  slot = key;
}

// Files each row under its introducer and then its last byte, or its number where the last byte is
// "~". Parameters before any other final byte are ignored, which is why plain and modified forms
// meet in one slot.
constexpr key_index make_index() {
  key_index index;
  for (const xterm_key& row : xterm_keys) {
    const std::string_view s = row.sequence;
    const auto final_byte = static_cast<unsigned char>(s.back());
    // Must come before the general CSI case: "\033[[A" also starts with "\033[" and ends in 'A',
    // so it would be filed as F1 where k::up belongs and fail the build.
    if (s.starts_with("\033[[")) {
      put(index.linux_final[final_byte], row.key);
    } else if (s.starts_with("\033O")) {
      put(index.ss3_final[final_byte], row.key);
    } else if (final_byte != '~') {
      put(index.csi_final[final_byte], row.key);
    } else {
      std::size_t number = 0;
      // Starts after the two bytes ESC and "[", and stops at ";" or the closing "~", so it cannot
      // run off the end: "\033[15;_~" gives 1, then 15.
      for (std::size_t i = 2; s[i] >= '0' && s[i] <= '9'; ++i)
        number = number * 10 + static_cast<std::size_t>(s[i] - '0');
      put(index.csi_number[number], row.key);
    }
  }
  return index;
}

// Being constexpr, it is built by the compiler: that is what turns the throw in put into a build
// error, and it leaves nothing to initialise at run time.
constexpr key_index by_bytes = make_index();

// The index may be any code point or number from the terminal, so it is checked against the
// array's size first; out of range and empty slot both give nullopt.
template <std::size_t n>
std::optional<special_key> look_up(const std::array<std::optional<special_key>, n>& slots,
                                   char32_t at) noexcept {
  if (at >= n) return std::nullopt;
  return slots[at];
}

// xterm's modifier parameter is 1 + these bits.
constexpr int shift_bit = 1;
constexpr int alt_bit = 2;
constexpr int ctrl_bit = 4;

// The order here, ctrl before alt, is not that of key_modifier, where alt comes first. Pick a
// field by name, never by the modifier's numeric value.
struct scan_codes {
  std::uint8_t plain, shift, ctrl, alt;  // 0: DOS has no code
};

// In special_key order.
constexpr std::array<scan_codes, 26> scan_table{{
    {72, 72 | key::shift_pad, 141, 152},  // up
    {80, 80 | key::shift_pad, 145, 160},  // down
    {75, 75 | key::shift_pad, 115, 155},  // left
    {77, 77 | key::shift_pad, 116, 157},  // right
    {71, 71 | key::shift_pad, 119, 151},  // home
    {79, 79 | key::shift_pad, 117, 159},  // end
    {73, 73 | key::shift_pad, 132, 153},  // page up
    {81, 81 | key::shift_pad, 118, 161},  // page down
    {82, 82 | key::shift_pad, 146, 162},  // ins
    {83, 83 | key::shift_pad, 147, 163},  // del
    {59, 84, 94, 104},
    {60, 85, 95, 105},
    {61, 86, 96, 106},
    {62, 87, 97, 107},
    {63, 88, 98, 108},
    {64, 89, 99, 109},
    {65, 90, 100, 110},
    {66, 91, 101, 111},
    {67, 92, 102, 112},
    {68, 93, 103, 113},
    {133, 135, 137, 139},
    {134, 136, 138, 140},
    {0, 0, 0, 14},    // backspace: the character codes are handled apart
    {0, 0, 0, 28},    // enter
    {15, 15, 0, 0},   // back tab
    {76, 0, 143, 0},  // the keypad's centre: no character, as the DOS keyboard gives it
}};

}  // namespace

std::optional<int> dos_code(special_key key, key_modifier modifier) {
  // Shift is treated as no modifier here. Only Alt+Backspace goes on to the table, where its row
  // holds just the alt code, 14.
  if (key == special_key::backspace && modifier != key_modifier::alt)
    return modifier == key_modifier::ctrl ? 127 : key::backspace;
  // Same split as for Backspace: Ctrl gives 10, plain and Shift give key::enter, and Alt takes 28
  // from the table.
  if (key == special_key::enter && modifier != key_modifier::alt)
    return modifier == key_modifier::ctrl ? 10 : key::enter;
  // The enumerator's value is the row number, so special_key and scan_table must change together:
  // a key inserted in one alone shifts the codes of those after it.
  const scan_codes& codes = scan_table[static_cast<std::size_t>(key)];
  std::uint8_t scan = 0;
  switch (modifier) {
    case key_modifier::none: scan = codes.plain; break;
    case key_modifier::shift: scan = codes.shift; break;
    case key_modifier::ctrl: scan = codes.ctrl; break;
    case key_modifier::alt: scan = codes.alt; break;
  }
  // Back tab with Ctrl or Alt ends here, as does the keypad's centre with Shift or Alt.
  if (scan == 0) return std::nullopt;
  return key::scan + scan;
}

// Tests the bits in order of precedence and returns at the first one set. Parameter 6 is bits 5,
// Shift and Ctrl, and gives ctrl; parameter 4 is bits 3 and gives alt.
key_modifier xterm_modifier(int parameter) noexcept {
  // Parameters 0 and 1 and negative ones mean no modifier; without the test, 0 would become -1,
  // which has every bit set and would read as Ctrl.
  const int bits = parameter > 1 ? parameter - 1 : 0;
  if (bits & ctrl_bit) return key_modifier::ctrl;
  if (bits & alt_bit) return key_modifier::alt;
  if (bits & shift_bit) return key_modifier::shift;
  return key_modifier::none;
}

// A "~" finds nothing here, since make_index files those rows by number; they are looked up
// through csi_number_key.
std::optional<special_key> csi_final_key(char32_t final_byte) noexcept {
  return look_up(by_bytes.csi_final, final_byte);
}

// Gaps in the table's numbers, such as 16 and 22, give nullopt, as does anything from 32 up.
std::optional<special_key> csi_number_key(int number) noexcept {
  if (number < 0) return std::nullopt;
  return look_up(by_bytes.csi_number, static_cast<char32_t>(number));
}

// Shares no final byte with keypad_character, so a byte has a meaning in one of the two at most.
std::optional<special_key> ss3_key(char32_t final_byte) noexcept {
  return look_up(by_bytes.ss3_final, final_byte);
}

// Needs its own array because the same letters mean other keys after a plain CSI: 'A' is F1 here
// and up there.
std::optional<special_key> linux_console_key(char32_t final_byte) noexcept {
  return look_up(by_bytes.linux_final, final_byte);
}

// The letters 'p' to 'y' run parallel to the digits '0' to '9', so 'w', seven after 'p', gives
// '7'.
char keypad_character(char32_t final_byte) noexcept {
  if (final_byte >= 'p' && final_byte <= 'y') return static_cast<char>('0' + (final_byte - 'p'));
  switch (final_byte) {
    case 'j': return '*';
    case 'k': return '+';
    case 'l': return ',';
    case 'm': return '-';
    case 'n': return '.';
    case 'o': return '/';
    case 'X': return '=';
    default: return 0;
  }
}

std::vector<key_sequence> table_key_sequences() {
  constexpr std::array<std::pair<key_modifier, int>, 3> one_modifier{{
      {key_modifier::shift, 1 + shift_bit},
      {key_modifier::alt, 1 + alt_bit},
      {key_modifier::ctrl, 1 + ctrl_bit},
  }};
  std::vector<key_sequence> list;
  for (const xterm_key& row : xterm_keys) {
    // A row without "_" yields one sequence, a row with it three: "\033[1;_A" becomes "\033[1;2A"
    // for Shift, "\033[1;3A" for Alt and "\033[1;5A" for Ctrl.
    const std::size_t slot = row.sequence.find('_');
    if (slot == std::string_view::npos) {
      list.push_back({std::string(row.sequence), row.key, key_modifier::none});
      continue;
    }
    for (const auto& [modifier, parameter] : one_modifier) {
      std::string bytes(row.sequence);
      bytes.replace(slot, 1, std::to_string(parameter));
      list.push_back({std::move(bytes), row.key, modifier});
    }
  }
  return list;
}

// Codes come from dos_code where a special key is named, so a key has the same code whether its
// bytes were found through terminfo or the table.
std::vector<terminfo_key> terminfo_keys() {
  struct named {
    const char* name;
    special_key key;
    key_modifier modifier;
  };
  using m = key_modifier;
  static constexpr named pad[] = {
      {"kcuu1", k::up, m::none},      {"kcud1", k::down, m::none},
      {"kcub1", k::left, m::none},    {"kcuf1", k::right, m::none},
      {"khome", k::home, m::none},    {"kend", k::end, m::none},
      {"kpp", k::page_up, m::none},   {"knp", k::page_down, m::none},
      {"kich1", k::ins, m::none},     {"kdch1", k::del, m::none},
      {"kri", k::up, m::shift},       {"kind", k::down, m::shift},
      {"kLFT", k::left, m::shift},    {"kRIT", k::right, m::shift},
      {"kHOM", k::home, m::shift},    {"kEND", k::end, m::shift},
      {"kPRV", k::page_up, m::shift}, {"kNXT", k::page_down, m::shift},
      {"kIC", k::ins, m::shift},      {"kDC", k::del, m::shift},
      {"kfnd", k::home, m::none},     {"kslt", k::end, m::none},
      {"kent", k::enter, m::none},    {"kcbt", k::back_tab, m::none},
  };
  std::vector<terminfo_key> list;
  for (const named& n : pad)
    if (const auto code = dos_code(n.key, n.modifier)) list.push_back({n.name, *code});
  // Function keys 1-60 of xterm-style entries: F1-F12, then with Shift, Ctrl, Ctrl+Shift, Alt.
  static constexpr std::array<const char*, 60> function_names{
      "kf1",  "kf2",  "kf3",  "kf4",  "kf5",  "kf6",  "kf7",  "kf8",  "kf9",  "kf10",
      "kf11", "kf12", "kf13", "kf14", "kf15", "kf16", "kf17", "kf18", "kf19", "kf20",
      "kf21", "kf22", "kf23", "kf24", "kf25", "kf26", "kf27", "kf28", "kf29", "kf30",
      "kf31", "kf32", "kf33", "kf34", "kf35", "kf36", "kf37", "kf38", "kf39", "kf40",
      "kf41", "kf42", "kf43", "kf44", "kf45", "kf46", "kf47", "kf48", "kf49", "kf50",
      "kf51", "kf52", "kf53", "kf54", "kf55", "kf56", "kf57", "kf58", "kf59", "kf60"};
  // One bank for each twelve names. Ctrl+Shift counts as Ctrl, since a key carries one modifier,
  // so kf37 gets the same code as kf25, 94 before the key::scan offset.
  constexpr std::array<key_modifier, 5> banks{m::none, m::shift, m::ctrl, m::ctrl, m::alt};
  for (std::size_t n = 0; n < function_names.size(); ++n) {
    // Relies on f1 to f12 being consecutive in special_key. For kf13, n is 12: remainder 0 is F1
    // and bank 1 is Shift, scan code 84.
    const auto key = static_cast<special_key>(static_cast<std::size_t>(k::f1) + n % 12);
    if (const auto code = dos_code(key, banks[n / 12])) list.push_back({function_names[n], *code});
  }
  // The keypad's corners give their digits; its centre without NumLock (kb2) has none.
  for (const auto& [name, digit] : std::array<std::pair<const char*, char>, 4>{
           {{"ka1", '7'}, {"ka3", '9'}, {"kc1", '1'}, {"kc3", '3'}}})
    list.push_back({name, digit});
  list.push_back({"kb2", key::keypad_centre});
  // The names are string literals, so the pointers stay valid after the local tables are gone.
  return list;
}

}  // namespace quintavo
