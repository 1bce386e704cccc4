// SPDX-License-Identifier: GPL-3.0-or-later
#include "browse/browse_keys.h"

#include <algorithm>

#include "screen/keys.h"

namespace quintavo {

namespace {

using a = browse_action;

// The column where the help's words start, after the keys.
constexpr std::size_t help_words_column = 16;

}  // namespace

// Built on the first call and kept for the life of the program, so the reference stays good. The
// order of the rows counts: the help lines and the key line both come out in it, and a row without
// help words must follow the one whose line names its keys, as down follows up.
const std::vector<browse_key>& browse_keys() {
  static const std::vector<browse_key> table = {
      {{key::up, 'k'}, a::up, "Up, Down, PgUp, PgDn, Home, End", "move (k, j, g, G too)", "", ""},
      {{key::down, 'j'}, a::down, "", "", "", ""},
      {{key::page_up}, a::page_up, "", "", "", ""},
      {{key::page_down}, a::page_down, "", "", "", ""},
      {{key::home, 'g'}, a::first, "", "", "", ""},
      {{key::end, 'G'}, a::last, "", "", "", ""},
      {{key::enter},
       a::edit,
       "Enter",
       "edit in the edit window (or a double click)",
       "Enter",
       "edit"},
      {{' '}, a::mark, "Space", "mark the row", "Space", "mark"},
      {{'+'},
       a::mark_matches,
       "+, -",
       "mark the search's matches (no search: the rows shown); no marks",
       "",
       ""},
      {{'-'}, a::clear_marks, "", "", "", ""},
      {{'L', 'l'},
       a::set_level,
       "L, R",
       "one level (and comment) on the marked rows (l too);\nR removes their records, after a "
       "question",
       "L",
       "level"},
      {{'R'}, a::remove_marked, "", "", "", ""},
      {{'/'},
       a::search,
       "/",
       "search name or comment; with * or ?, a wildcard on the name\n(Enter keeps the row found, Esc goes back)",
       "/",
       "find"},
      {{'n', key::f3}, a::next_match, "n, F3, N", "next match, previous", "", ""},
      {{'N'}, a::previous_match, "", "", "", ""},
      {{'\\'},
       a::filter,
       "\\",
       "filter: text, absent, problems or level N\n(* or ? as in the search; Enter keeps it, Esc clears it)",
       "\\",
       "filter"},
      {{'s'},
       a::sort,
       "s, S",
       "sort by walk, name, level, status; the order reversed",
       "s",
       "sort"},
      {{'S'}, a::reverse, "", "", "", ""},
      {{'u', 'U'}, a::undo, "u", "undo the last save (U too)", "u", "undo"},
      {{'?', key::f1}, a::keys, "?, F1", "these keys", "?", "keys"},
      {{key::ctrl_l}, a::redraw, "Ctrl-L", "draw the whole screen again", "", ""},
      {{'q', 'Q', key::f10},
       a::quit,
       "q, F10, Esc",
       "quit (Q too; Esc first closes what is open)",
       "q",
       "quit"},
      {{key::esc}, a::close_or_quit, "", "", "", ""},
  };
  return table;
}

// The first row that holds the code wins, so a code entered in two rows acts only as the earlier
// one says.
std::optional<browse_action> browse_action_of(int code) {
  for (const browse_key& k : browse_keys())
    for (const int c : k.codes) {
      // Slots left out of a row's codes are 0. Testing for that before the comparison keeps a code
      // of 0 from matching the empty third slot of the first row and moving up.
      if (c == 0) break;
      if (c == code) return k.action;
    }
  return std::nullopt;
}

std::vector<std::string> browse_key_help() {
  std::vector<std::string> lines;
  for (const browse_key& k : browse_keys()) {
    if (k.help.empty()) continue;
    std::string_view words = k.help;
    std::string first = " " + std::string(k.keys);
    // Words start at column 16, or two spaces after keys too long for that: " L, R" is padded to
    // 16, while the 31 characters of the moving keys, with their leading space, push the words to
    // column 34.
    first.resize(std::max(help_words_column, first.size() + 2), ' ');
    for (bool head = true; !words.empty(); head = false) {
      // The last line of the words has no '\n': find gives npos there, which min turns into the
      // length.
      const std::size_t end = std::min(words.find('\n'), words.size());
      lines.push_back((head ? first : std::string(help_words_column, ' ')) +
                      std::string(words.substr(0, end)));
      // Steps over the '\n' too, but never past the end, which remove_prefix does not allow; the
      // words are then empty and the loop stops.
      words.remove_prefix(std::min(end + 1, words.size()));
    }
  }
  return lines;
}

std::string browse_key_name(int code) {
  switch (code) {
    case key::up: return "Up";
    case key::down: return "Down";
    case key::page_up: return "PgUp";
    case key::page_down: return "PgDn";
    case key::home: return "Home";
    case key::end: return "End";
    case key::enter: return "Enter";
    case key::esc: return "Esc";
    case key::f1: return "F1";
    case key::f3: return "F3";
    case key::f10: return "F10";
    case key::ctrl_l: return "Ctrl-L";
    case ' ': return "Space";
    default: break;
  }
  // Codes 33 to 126 name themselves. The range is tested before the cast, so a larger code cannot
  // be cut down to some other character; what is left has an empty name.
  return code > ' ' && code < 127 ? std::string(1, static_cast<char>(code)) : std::string();
}

std::string browse_key_line() {
  std::string line;
  // Each entry brings its own leading space, so the line begins " ~Enter~ edit ~Space~ mark".
  for (const browse_key& k : browse_keys())
    if (!k.line_key.empty())
      line += " ~" + std::string(k.line_key) + "~ " + std::string(k.line_word);
  return line;
}

}  // namespace quintavo
