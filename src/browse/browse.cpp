#include "browse/browse.h"

#include <algorithm>
#include <chrono>

#include "browse/browse_changes.h"
#include "browse/browse_list.h"
#include "browse/browse_view.h"
#include "platform/bounded_lock.h"
#include "platform/directory.h"
#include "records/access_record.h"
#include "records/record_limits.h"
#include "screen/entry_field.h"
#include "screen/keys.h"
#include "screen/notice_window.h"

namespace quintavo {

namespace {

using std::chrono::milliseconds;

// Rows read between two looks at the keyboard while the list is still being read.
constexpr std::size_t rows_per_slice = 256;
// How long the screen waits for a key before it reads the rows in view again.
constexpr milliseconds refresh_every{250};
constexpr int wheel_rows = 3;

std::vector<std::string> key_help() {
  return {
      " Up, Down, PgUp, PgDn, Home, End   move",
      " Enter, double click   edit in the edit window",
      " /  search name or comment; n, N next, previous",
      "    (Enter keeps the row found, Esc goes back)",
      " \\  filter: text, absent, problems or level N",
      "    (Enter keeps it, Esc clears it)",
      " Space  mark;  +  mark the matches;  -  no marks",
      " L  one level (and comment) on the marked rows",
      " s  sort by walk, name, level, status",
      " u  undo the last save",
      " q, Esc  quit",
  };
}

std::vector<browse_row> program_rows(const program_masks& only, const std::string& directory) {
  std::vector<browse_row> rows;
  walk_program_files(only, directory, [&](const std::string& name) {
    browse_row row;
    row.program = name;
    rows.push_back(std::move(row));
  });
  return rows;
}

void read_if_unread(browse_row& row, lock_wait wait) {
  if (!row.read) read_row_record(row, wait);
}

void read_if_unread_waiting(browse_row& row) { read_if_unread(row, lock_wait::within_budget); }

bool typed_character(int code) { return code >= 32 && code <= 255 && code != 127; }

class browse_screen {
 public:
  browse_screen(kit& k, std::vector<browse_row> rows, std::string run_directory)
      : k_(k),
        list_(std::move(rows)),
        palette_(k.defaults().monochrome ? monochrome_palette() : colour_palette()),
        changes_(run_directory) {
    status_.run_directory = std::move(run_directory);
    list_.set_view_height(browse_view_height(k.grid()));
  }

  void run() {
    while (!done_) {
      // Every row of the window, as it is now.
      if (k_.fit_grid_to_window()) list_.set_view_height(browse_view_height(k_.grid()));
      show();
      const bool reading = unread_ < list_.rows().size();
      const auto event = k_.wait_event_within(reading ? milliseconds(0) : refresh_every);
      // What no key asked for waits for no lock; the work of a key waits the bound in all.
      background_ = !event;
      if (!event) {
        if (reading)
          read_slice(rows_per_slice);
        else
          refresh_view();
        continue;
      }
      renew_lock_wait_budget();
      take(*event);
    }
  }

 private:
  void read_slice(std::size_t count) {
    auto& rows = list_.rows();
    for (const std::size_t end = std::min(rows.size(), unread_ + count); unread_ < end; ++unread_)
      read_if_unread(rows[unread_], wait());
  }
  void read_all() { read_slice(list_.rows().size()); }
  lock_wait wait() const { return background_ ? lock_wait::none : lock_wait::within_budget; }

  // What another process changed shows in the rows in view, which stay where they are.
  void refresh_view() {
    for (std::size_t p = list_.top(); p < std::min(list_.shown().size(), list_.top() + height());
         ++p)
      read_row_record(list_.rows()[list_.shown()[p]], wait());
  }

  std::size_t height() const { return static_cast<std::size_t>(list_.view_height()); }

  void show() {
    for (std::size_t p = list_.top(); p < std::min(list_.shown().size(), list_.top() + height());
         ++p)
      read_if_unread(list_.rows()[list_.shown()[p]], wait());
    draw_browse(k_.grid(), list_, status_, palette_);
    if (status_.typing != browse_status::input::none) {
      k_.move_cursor(status_cursor_column(status_), k_.grid().rows() - 1);
    } else {
      k_.move_cursor(2, browse_first_line + static_cast<int>(list_.selected() - list_.top()));
    }
  }

  void take(const input_event& e) {
    switch (e.type) {
      case input_event::kind::key: break;
      case input_event::kind::paste:
        if (status_.typing == browse_status::input::none)
          k_.beep();
        else
          for (char c : e.text) type(static_cast<unsigned char>(c));
        return;
      case input_event::kind::refused: return k_.beep();  // a character the screen lacks
      case input_event::kind::mouse_press: return click(e);
      case input_event::kind::wheel:
        if (status_.typing == browse_status::input::none)
          list_.scroll_by(static_cast<long>(e.key) * wheel_rows);
        return;
      case input_event::kind::mouse_release:
      case input_event::kind::mouse_move:
      case input_event::kind::other_button_press:
      case input_event::kind::resize: return;  // the kit keeps it; run() fits the grid to it
    }
    status_.notice.clear();
    if (status_.typing == browse_status::input::none)
      list_key(e.key);
    else
      typing_key(e.key);
  }

  void click(const input_event& e) {
    if (status_.typing != browse_status::input::none) return;
    const bool twice = clicks_.press(e.column, e.row, e.time_ms);
    if (!list_.select_line(e.row - browse_first_line)) return;
    if (twice) edit();
  }

  void list_key(int code) {
    const long page = static_cast<long>(height()) - 1;
    switch (code) {
      case key::up: return list_.move_by(-1);
      case key::down: return list_.move_by(1);
      case key::page_up: return list_.move_by(-page);
      case key::page_down: return list_.move_by(page);
      case key::home: return list_.move_to(0);
      case key::end: return list_.move_to(list_.shown().empty() ? 0 : list_.shown().size() - 1);
      case key::enter: return edit();
      case key::f1:
      case '?': return show_notice(k_, " Keys ", key_help());
      case ' ': return mark();
      case '+':
        read_all();
        list_.mark_matches(status_.search);
        return;
      case '-': list_.clear_marks(); return;
      case 'L':
      case 'l': return set_marked();
      case 'n': return find(true);
      case 'N': return find(false);
      case 's':
      case 'S': read_all(); return list_.set_order(next_sort(list_.order()));
      case 'u':
      case 'U': status_.notice = changes_.undo(); return refresh_view();
      case '/': return begin_typing(browse_status::input::search);
      case '\\': return begin_typing(browse_status::input::filter);
      case 'q':
      case 'Q': done_ = true; return;
      case key::esc:
        if (list_.filter().what != row_filter::kind::none) return clear_filter();
        done_ = true;
        return;
      default: k_.beep();
    }
  }

  void begin_typing(browse_status::input what) {
    status_.typing = what;
    if (what == browse_status::input::search) {
      status_.search.clear();
      search_from_ = list_.selected();
      return;
    }
    status_.filter_text.clear();
    read_all();
  }

  void typing_key(int code) {
    const bool searching = status_.typing == browse_status::input::search;
    std::string& text = searching ? status_.search : status_.filter_text;
    if (code == key::enter) {
      status_.typing = browse_status::input::none;
    } else if (code == key::esc) {
      status_.typing = browse_status::input::none;
      if (searching) {
        status_.search.clear();
        list_.move_to(search_from_);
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

  void type(int code) {
    if (!typed_character(code)) return;
    (status_.typing == browse_status::input::search ? status_.search : status_.filter_text) +=
        static_cast<char>(code);
    retype();
  }

  void retype() {
    if (status_.typing == browse_status::input::filter) {
      list_.set_filter(parse_filter(status_.filter_text));
      return;
    }
    list_.move_to(search_from_);
    if (!status_.search.empty() && !list_.find(status_.search, true, true, read_if_unread_waiting))
      k_.beep();
  }

  void clear_filter() {
    status_.filter_text.clear();
    list_.set_filter({});
  }

  void find(bool forward) {
    if (status_.search.empty() ||
        !list_.find(status_.search, forward, false, read_if_unread_waiting))
      k_.beep();
  }

  void mark() {
    if (list_.selected_row() == nullptr) return k_.beep();
    list_.toggle_mark(list_.shown()[list_.selected()]);
    list_.move_by(1);
  }

  void edit() {
    browse_row* row = list_.selected_row();
    if (row == nullptr) return k_.beep();
    status_.notice = changes_.edit(k_, *row);
  }

  void set_marked();
  kit& k_;
  browse_list list_;
  browse_status status_;
  browse_palette palette_;
  browse_changes changes_;
  click_tracker clicks_;
  std::size_t unread_ = 0;
  std::size_t search_from_ = 0;
  bool done_ = false;
  bool background_ = false;  // the work under way is the screen's own, not a key's
};

// The level and the comment for every marked row, on the line under the list, then the
// question how many; nothing is written unless it is answered with Enter.
void browse_screen::set_marked() {
  const std::size_t count = list_.marked();
  if (count == 0) {
    k_.beep();
    status_.notice = "No row marked: Space marks one, + the search's matches";
    return;
  }
  const int row = k_.grid().rows() - 1;
  const auto line = [&](const std::string& text) {
    status_.notice = text;
    draw_browse(k_.grid(), list_, status_, palette_);
  };
  const std::string many = std::to_string(count) + (count == 1 ? " program" : " programs");
  line("Level for " + many + ":");
  auto level = create_number_field(k_, static_cast<int>(status_.notice.size()) + 3, row, 2);
  level.set_range(lowest_level, highest_level);
  level.set_value(1);
  level.set_options(field_option::replace_on_first_key);
  level.activate();
  const auto chosen = static_cast<std::int16_t>(level.get_value());
  // Esc leaves the field without its range check: a level out of range is no level to set.
  if (!level_accepted(chosen)) {
    k_.beep();
    status_.notice = "Nothing set: the level must be from " + level_range_words();
    return;
  }
  line("Comment for all (empty keeps each one's):");
  auto comment =
      create_text_field(k_, static_cast<int>(status_.notice.size()) + 3, row, 30, comment_limit);
  comment.activate();
  const std::string text = comment.get_value();
  line("Set level " + std::to_string(chosen) + (text.empty() ? "" : " and the comment") + " on " +
       many + "? Enter yes, Esc no");
  k_.move_cursor(static_cast<int>(status_.notice.size()) + 3, row);
  if (k_.read_key() != key::enter) {
    status_.notice = "Nothing set";
    return;
  }
  renew_lock_wait_budget();  // the batch's own bound
  status_.notice =
      changes_.set_marked(k_, list_, chosen, text.empty() ? std::nullopt : std::optional(text));
}

}  // namespace

void run_browse(kit& k, const browse_options& options) {
  const std::string run_directory = configured_run_directory(options.named_directory);
  change_directory(run_directory);
  browse_screen(k, program_rows(options.only, run_directory), run_directory).run();
}

}  // namespace quintavo
