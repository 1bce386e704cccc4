// SPDX-License-Identifier: GPL-3.0-or-later
// The keys of the browse screen's list, once: each key's action, its words in the help that ?
// shows and on the line of keys under the list. The screen's switch, ? and the key line are
// all read from this table.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quintavo {

enum class browse_action : std::uint8_t {
  up,
  down,
  page_up,
  page_down,
  first,
  last,
  edit,
  keys,
  mark,
  mark_matches,
  clear_marks,
  set_level,
  remove_marked,
  next_match,
  previous_match,
  sort,
  reverse,
  undo,
  search,
  filter,
  redraw,
  quit,
  close_or_quit,  // what is open first, then quit
};

struct browse_key {
  std::array<int, 3> codes;  // 0 ends the list
  browse_action action;
  // The keys as the help names them, and what they do there; a row with no words is said on
  // the help line before it. '\n' starts a line of its own.
  std::string_view keys;
  std::string_view help;
  // On the line of keys: the key and its word; empty when it is not there.
  std::string_view line_key;
  std::string_view line_word;
};

const std::vector<browse_key>& browse_keys();

// The action of a key in the list; nullopt for a key the list does not take.
std::optional<browse_action> browse_action_of(int code);

// The lines that ? shows.
std::vector<std::string> browse_key_help();

// A key as the help names it: "PgDn", "Ctrl-L", "Space", "q".
std::string browse_key_name(int code);

// The line of keys, each key between '~' marks (the key's colours), its word after it.
std::string browse_key_line();

}  // namespace quintavo
