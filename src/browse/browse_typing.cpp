// SPDX-License-Identifier: GPL-3.0-or-later
// The browse screen's status line typed on: the search, found as each letter comes, and the
// filter, applied as it is typed.
#include <string>

#include "browse/browse_screen.h"

namespace quintavo {

namespace {

// The records one key's search reads at most (about 10 ms of them).
constexpr std::size_t search_reads_per_key = 1000;

bool typed_character(int code) { return code >= 32 && code <= 255 && code != 127; }

}  // namespace

void browse_screen::begin_typing(browse_status::input what) {
  status_.typing = what;
  if (what == browse_status::input::search) {
    status_.search.clear();
    const browse_row* row = list_.selected_row();
    search_from_ = row == nullptr ? std::string() : row->program;
    return;
  }
  status_.filter_text.clear();
}

void browse_screen::typing_key(int code) {
  const bool searching = status_.typing == browse_status::input::search;
  std::string& text = searching ? status_.search : status_.filter_text;
  if (code == key::enter) {
    status_.typing = browse_status::input::none;
    const browse_row* row = list_.selected_row();
    if (searching && !status_.search.empty() && (row == nullptr || !row_matches(*row, text)))
      no_match();
  } else if (code == key::esc) {
    status_.typing = browse_status::input::none;
    if (searching) {
      status_.search.clear();
      list_.select_program(search_from_);
    } else {
      clear_filter();
    }
  } else if (code == key::backspace) {
    if (!text.empty()) text.pop_back();
    retype();
  } else if (typed_character(code)) {
    type(code);
  } else {
    k_.beep();
  }
}

void browse_screen::type(int code) {
  if (!typed_character(code)) return;
  (status_.typing == browse_status::input::search ? status_.search : status_.filter_text) +=
      static_cast<char>(code);
  retype();
}

void browse_screen::retype() {
  if (status_.typing == browse_status::input::filter) {
    list_.set_filter(parse_filter(status_.filter_text));
    return;
  }
  list_.select_program(search_from_);
  if (!status_.search.empty() &&
      !search(browse_list::way::forward, browse_list::start::at_selection))
    k_.beep();
}

void browse_screen::clear_filter() {
  status_.filter_text.clear();
  list_.set_filter({});
}

void browse_screen::find(browse_list::way towards) {
  if (status_.search.empty()) return k_.beep();
  if (!search(towards, browse_list::start::after_selection)) no_match();
}

// The records a search passes are read when not read yet, as many as a key can wait for; the
// rest are matched by their names until the background read reaches them.
bool browse_screen::search(browse_list::way towards, browse_list::start from) {
  std::size_t reads = search_reads_per_key;
  passed_unread_ = false;
  return list_.find(status_.search, towards, from, [&](browse_row& row) {
    if (row.read) return;
    if (reads == 0) {
      passed_unread_ = true;
      return;
    }
    --reads;
    read_into_row(row);
  });
}

void browse_screen::no_match() {
  k_.beep();
  status_.notice =
      "No match for " + status_.search + (passed_unread_ ? " in the records read so far" : "");
}

}  // namespace quintavo
