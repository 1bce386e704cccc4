// SPDX-License-Identifier: GPL-3.0-or-later
// The browse screen itself: the list of every program, read in the background between keys
// (browse.cpp), with the search and the filter typed on its status line (browse_typing.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "browse/browse_changes.h"
#include "browse/browse_follow.h"
#include "browse/browse_list.h"
#include "browse/browse_questions.h"
#include "browse/browse_view.h"
#include "platform/bounded_lock.h"
#include "platform/case_index.h"
#include "records/program_files.h"
#include "screen/keys.h"
#include "screen/kit.h"

namespace quintavo {

class browse_screen {
 public:
  browse_screen(kit& k, const program_masks& only, std::string run_directory);
  void run();

 private:
  // The background read and the directory followed.
  void read_slice(std::size_t count);
  void refine_while_reading();
  void read_all();
  void read_every_record();
  enum class follow : std::uint8_t { when_due, now };
  void follow_directory(follow when = follow::when_due);
  lock_wait wait() const { return background_ ? lock_wait::none : lock_wait::within_budget; }
  void refresh_view();
  std::size_t height() const { return static_cast<std::size_t>(list_.view_height()); }
  void show();

  // The keys and the mouse.
  void take(const input_event& e);
  void click(const input_event& e);
  void list_key(int code);

  // The search and the filter typed on the status line.
  void begin_typing(browse_status::input what);
  void typing_key(int code);
  void type(int code);
  void retype();
  void clear_filter();
  void find(browse_list::way towards);
  bool search(browse_list::way towards, browse_list::start from);
  void no_match();

  // What the keys do to the records.
  void mark_matches();
  void mark();
  void edit();
  void edit_unreadable(browse_row& row);
  void set_marked();
  void remove_marked();
  void quit();
  bool ask(const std::string& question, answers words);

  kit& k_;
  // The records are looked up in the index of the program files' pass, kept while the screen
  // is open: a record missing from it costs no call.
  const walk_index_scope index_{walk_index_scope::view::watched};
  browse_follow follow_;
  browse_list list_;
  browse_status status_;
  browse_palette palette_;
  browse_changes changes_;
  click_tracker clicks_;
  std::size_t unread_ = 0;
  long long refined_ms_ = 0;
  // The program selected when the search began: the order redone as records arrive moves it.
  std::string search_from_;
  bool passed_unread_ = false;  // the last search passed records it did not read
  bool done_ = false;
  bool background_ = false;  // the work under way is the screen's own, not a key's
};

}  // namespace quintavo
