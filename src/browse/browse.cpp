// SPDX-License-Identifier: GPL-3.0-or-later
#include "browse/browse.h"

#include <algorithm>
#include <chrono>

#include "browse/browse_keys.h"
#include "browse/browse_screen.h"
#include "platform/directory.h"
#include "platform/io_error.h"
#include "records/access_record.h"
#include "screen/keys.h"
#include "screen/notice_window.h"

namespace quintavo {

namespace {

using std::chrono::milliseconds;

// Rows read between two looks at the keyboard while the list is still being read.
constexpr std::size_t rows_per_slice = 256;
// How long the screen waits for a key before it reads the rows in view again.
constexpr milliseconds refresh_every{250};
// How often a filter or an order the records decide is redone while they are read.
constexpr milliseconds refine_every{200};
// A wait for the records longer than this is said.
constexpr milliseconds reading_said_after{100};
// Multiplied by the event's signed key, so a wheel event with key -1 moves the view three rows up.
constexpr int wheel_rows = 3;

// Rows come and go with the program files, whose names one pass over the directory gives.
std::vector<browse_row> program_rows(held_program_files programs, const std::string& directory) {
  programs.throw_if_failed(directory);
  std::vector<browse_row> rows(programs.count());
  std::size_t at = 0;
  for (const name_blocks& names : std::move(programs).take_names())
    names.for_each([&](name_blocks::handle h) { rows[at++].program = names.at(h); });
  return rows;
}

void read_if_unread(browse_row& row, lock_wait wait) {
  if (!row.read) read_into_row(row, wait);
}

}  // namespace

browse_screen::browse_screen(kit& k, const program_masks& only, std::string run_directory)
    : k_(k),
      follow_(only),
      list_(program_rows(held_program_files(only), run_directory)),
      palette_(k.defaults().monochrome ? monochrome_palette() : colour_palette()),
      changes_(run_directory) {
  status_.run_directory = std::move(run_directory);
  list_.set_view_height(browse_view_height(k.grid()));
}

void browse_screen::run() {
  while (!done_) {
    // Every row of the window, as it is now.
    if (k_.fit_grid_to_window()) list_.set_view_height(browse_view_height(k_.grid()));
    show();
    const bool reading = unread_ < list_.rows().size() || follow_.reading();
    const auto event = k_.wait_event_within(reading ? milliseconds(0) : refresh_every);
    // What no key asked for waits for no lock; the work of a key waits the bound in all.
    background_ = !event;
    if (!event) {
      if (unread_ < list_.rows().size()) {
        read_slice(rows_per_slice);
        refine_while_reading();
      } else {
        follow_directory();
        if (!follow_.reading()) refresh_view();
      }
      continue;
    }
    renew_lock_wait_budget();
    take(*event);
    refined_ms_ = k_.now_ms();  // a key's own list is fresh: no refinement while keys come
  }
}

void browse_screen::read_slice(std::size_t count) {
  auto& rows = list_.rows();
  // A slice takes a millisecond or two: it sees the directory as at its first lookup.
  const walk_index_batch batch;
  for (const std::size_t end = std::min(rows.size(), unread_ + count); unread_ < end; ++unread_)
    read_if_unread(rows[unread_], wait());
}

// A filter or an order that the records decide is redone as they are read: every so often,
// and once the last is read.
void browse_screen::refine_while_reading() {
  if (!list_.depends_on_reads()) return;
  const long long now = k_.now_ms();
  if (unread_ < list_.rows().size() && now - refined_ms_ < refine_every.count()) return;
  refined_ms_ = now;
  list_.apply_again();
}

// Every row read, for what acts on the whole directory's rows; said when it takes a while.
void browse_screen::read_all() {
  const long long start = k_.now_ms();
  const std::size_t count = list_.rows().size();
  bool said = false;
  while (unread_ < count) {
    read_slice(rows_per_slice);
    if (unread_ < count && k_.now_ms() - start > reading_said_after.count()) {
      status_.notice = "Reading the records: " + std::to_string(unread_) + " of " +
                       std::to_string(count) + "...";
      draw_browse(k_.grid(), list_, status_, palette_);
      k_.pause(milliseconds(0));
      said = true;
    }
  }
  if (said) status_.notice.clear();
}

// Every row read again: the undo and the batch may touch rows out of view.
void browse_screen::read_every_record() {
  for (browse_row& row : list_.rows())
    if (row.read) read_into_row(row);
}

// Program files made, removed or renamed since: their rows come and go.
void browse_screen::follow_directory(follow when) {
  const bool changed = when == follow::now
                           ? follow_.now(list_, k_.now_ms(), status_.run_directory)
                           : follow_.step(list_, k_.now_ms(), status_.run_directory);
  if (changed) unread_ = 0;
}

// What another process changed shows in the rows in view, which stay where they are.
void browse_screen::refresh_view() {
  const walk_index_batch batch;
  for (std::size_t p = list_.top(); p < std::min(list_.shown().size(), list_.top() + height()); ++p)
    read_into_row(list_.rows()[list_.shown()[p]], wait());
}

void browse_screen::show() {
  for (std::size_t p = list_.top(); p < std::min(list_.shown().size(), list_.top() + height()); ++p)
    read_if_unread(list_.rows()[list_.shown()[p]], wait());
  draw_browse(k_.grid(), list_, status_, palette_);
  if (status_.typing != browse_status::input::none) {
    k_.move_cursor(status_cursor_column(k_.grid(), status_), k_.grid().rows() - 1);
  } else {
    k_.move_cursor(2, browse_first_line + static_cast<int>(list_.selected() - list_.top()));
  }
}

void browse_screen::take(const input_event& e) {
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
  const bool dismissed = !status_.notice.empty();
  status_.notice.clear();
  status_.notice_keys.clear();
  if (status_.typing != browse_status::input::none) return typing_key(e.key);
  if (dismissed && e.key == key::esc) return;  // Esc closes the message, and only that
  list_key(e.key);
}

void browse_screen::click(const input_event& e) {
  if (status_.typing != browse_status::input::none) return;
  const bool twice = clicks_.press(e.column, e.row, e.time_ms);
  if (!list_.select_line(e.row - browse_first_line)) return;
  if (twice) edit();
}

void browse_screen::list_key(int code) {
  const std::optional<browse_action> action = browse_action_of(code);
  if (!action) return k_.beep();
  const long page = static_cast<long>(height()) - 1;
  switch (*action) {
    case browse_action::up: return list_.move_by(-1);
    case browse_action::down: return list_.move_by(1);
    case browse_action::page_up: return list_.move_by(-page);
    case browse_action::page_down: return list_.move_by(page);
    case browse_action::first: return list_.move_to(0);
    case browse_action::last:
      return list_.move_to(list_.shown().empty() ? 0 : list_.shown().size() - 1);
    case browse_action::edit: return edit();
    case browse_action::keys: return show_notice(k_, " Keys ", browse_key_help());
    case browse_action::mark: return mark();
    case browse_action::mark_matches: return mark_matches();
    case browse_action::clear_marks: list_.clear_marks(); return;
    case browse_action::set_level: return set_marked();
    case browse_action::remove_marked: return remove_marked();
    case browse_action::next_match: return find(browse_list::way::forward);
    case browse_action::previous_match: return find(browse_list::way::backward);
    case browse_action::sort: return list_.set_order(next_sort(list_.order()));
    case browse_action::reverse: return list_.set_reversed(!list_.reversed());
    case browse_action::redraw: return k_.repaint();
    case browse_action::undo:
      status_.notice = changes_.undo(k_);
      read_every_record();
      return list_.apply_again();
    case browse_action::search: return begin_typing(browse_status::input::search);
    case browse_action::filter: return begin_typing(browse_status::input::filter);
    case browse_action::quit: return quit();
    case browse_action::close_or_quit:
      if (!status_.search.empty()) {
        status_.search.clear();
        return;
      }
      if (list_.filter().what != row_filter::kind::none) return clear_filter();
      return quit();
  }
}

// The search's matches, or with no search every row the filter shows, of the whole list.
void browse_screen::mark_matches() {
  read_all();
  passed_unread_ = false;
  list_.set_filter(list_.filter());  // the rows as read now
  const std::size_t matched = list_.mark_matches(status_.search);
  if (matched == 0 && !status_.search.empty()) return no_match();
  const std::string many = std::to_string(matched) + (matched == 1 ? " program" : " programs");
  if (!status_.search.empty())
    status_.notice = "Marked " + many + " matching " + status_.search;
  else if (list_.filter().what != row_filter::kind::none)
    status_.notice = "Marked " + many + " the filter shows";
  else
    status_.notice = "Marked all " + many;
}

void browse_screen::mark() {
  if (list_.selected_row() == nullptr) return k_.beep();
  list_.toggle_mark(list_.shown()[list_.selected()]);
  list_.move_by(1);
}

void browse_screen::edit() {
  browse_row* row = list_.selected_row();
  if (row == nullptr) return k_.beep();
  // A program removed since the list last looked gets no record: where its file is not there
  // as the list names it, the list looks at the directory now.
  const std::string program = row->program;
  if (!entry_exists(program)) follow_directory(follow::now);
  row = list_.selected_row();
  if (row == nullptr || row->program != program) {
    k_.beep();
    status_.notice = program + " is gone: no program file of that name now; nothing edited";
    return;
  }
  if (row->read && row->facts.state == record_state::failed) return edit_unreadable(*row);
  status_.notice = changes_.edit_row(k_, *row);
  list_.apply_again();
}

// The problem first, in --check's words; then, where a save could replace the record, the
// edit offered.
void browse_screen::edit_unreadable(browse_row& row) {
  const std::string problem = state_sentence(row);
  const std::string record = access_record_name(row.program);
  k_.beep();
  if (!browse_changes::edit_row_refusal(row).empty()) {
    show_notice(k_, " Not Edited ",
                {" " + record + ": " + problem + " ", "",
                 " No save can replace it: nothing was changed. "});
    status_.notice = row.program + " not edited: " + problem;
    return;
  }
  show_notice(
      k_, " Record Unreadable ",
      {" " + record + ": " + problem + " ", "", " A save replaces it with what you enter. "});
  if (!ask("Edit " + row.program + " anew?", {"edit", "leave it"})) {
    status_.notice = "Nothing edited";
    return;
  }
  status_.notice = changes_.edit_row(k_, row, edit_choices::unreadable::edited_anew);
  list_.apply_again();
}

void browse_screen::remove_marked() {
  read_all();
  const std::size_t count = list_.marked();
  if (count == 0) {
    k_.beep();
    status_.notice = "No row marked:";
    status_.notice_keys = "Space marks one, + the search's matches";
    return;
  }
  if (!ask("Remove the records of " + std::to_string(count) +
               (count == 1 ? " program?" : " programs?"),
           {"remove", "keep them"})) {
    status_.notice = "Nothing removed";
    return;
  }
  renew_lock_wait_budget();  // the removals' own bound
  status_.notice = changes_.remove_marked(k_, list_);
  list_.apply_again();
}

void browse_screen::quit() {
  const std::size_t marks = list_.marked();
  if (marks > 0 &&
      !ask("Quit and lose " + std::to_string(marks) + (marks == 1 ? " mark?" : " marks?"),
           {"quit", "stay"}))
    return;
  done_ = true;
}

bool browse_screen::ask(const std::string& question, answers words) {
  return ask_on_status_line({k_, list_, status_, palette_}, question, words);
}

void browse_screen::set_marked() {
  read_all();
  prompt_and_set_marked({k_, list_, status_, palette_}, changes_);
  list_.apply_again();
}

void run_browse(kit& k, const browse_options& options) {
  const std::string run_directory = configured_run_directory(options.named_directory);
  change_directory(run_directory);
  browse_screen(k, options.only, run_directory).run();
}

}  // namespace quintavo
