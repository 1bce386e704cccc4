// SPDX-License-Identifier: GPL-3.0-or-later
#include "browse/browse_questions.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "platform/bounded_lock.h"
#include "records/access_record.h"
#include "screen/entry_field.h"
#include "screen/keys.h"

namespace quintavo {

bool ask_on_status_line(const browse_screen_parts& on, const std::string& question, answers words) {
  on.status.notice = question;
  on.status.notice_keys = "y/Enter " + std::string(words.yes) + ", n/Esc " + std::string(words.no);
  draw_browse(on.k.grid(), on.list, on.status, on.palette);
  const int end = 2 + static_cast<int>(on.status.notice.size() + on.status.notice_keys.size()) + 2;
  on.k.move_cursor(std::min(end, status_last_notice_column(on.k.grid(), on.list, on.status)),
                   on.k.grid().rows() - 1);
  for (;;) {
    // Alt with a character may be an Esc typed just before a key: the safe reading, as at the
    // walk's prompt, is Esc.
    const int read = on.k.read_key();
    const int code = is_alt_character(read) ? key::esc : read;
    const bool yes = code == 'y' || code == 'Y' || code == key::enter;
    if (yes || code == 'n' || code == 'N' || code == key::esc) {
      on.status.notice.clear();
      on.status.notice_keys.clear();
      return yes;
    }
    on.k.beep();
  }
}

void prompt_and_set_marked(const browse_screen_parts& on, browse_changes& changes) {
  const std::size_t count = on.list.marked();
  if (count == 0) {
    on.k.beep();
    on.status.notice = "No row marked:";
    on.status.notice_keys = "Space marks one, + the search's matches";
    return;
  }
  const int row = on.k.grid().rows() - 1;
  const auto line = [&](const std::string& text) {
    on.status.notice = text;
    draw_browse(on.k.grid(), on.list, on.status, on.palette);
  };
  const std::string many = std::to_string(count) + (count == 1 ? " program" : " programs");
  line("Level for " + many + ":");
  auto level = create_number_field(on.k, static_cast<int>(on.status.notice.size()) + 3, row, 2);
  level.set_range(lowest_level, highest_level);
  level.set_value(1);
  level.set_options(field_option::replace_on_first_key);
  // Esc at either field closes the prompt: nothing is set.
  if (level.activate() == entry_field::ending::left) {
    on.status.notice = "Nothing set";
    return;
  }
  const auto chosen = static_cast<std::int16_t>(level.get_value());
  // Esc leaves the field without its range check: a level out of range is no level to set.
  if (!level_accepted(chosen)) {
    on.k.beep();
    on.status.notice = "Nothing set: the level must be from 0 to 10";
    return;
  }
  line("Comment for all (empty keeps each one's):");
  // The field ends before the filter and the marks on the same line.
  const int comment_column = static_cast<int>(on.status.notice.size()) + 3;
  const int room = status_last_notice_column(on.k.grid(), on.list, on.status) - comment_column;
  auto comment = create_text_field(on.k, comment_column, row,
                                   static_cast<std::uint8_t>(std::clamp(room, 1, 60)), 60);
  if (comment.activate() == entry_field::ending::left) {
    on.status.notice = "Nothing set";
    return;
  }
  const std::string text = comment.get_value();
  if (!ask_on_status_line(on,
                          "Set level " + std::to_string(chosen) +
                              (text.empty() ? "" : " and the comment") + " on " + many + "?",
                          {"set", "cancel"})) {
    on.status.notice = "Nothing set";
    return;
  }
  renew_lock_wait_budget();  // the batch's own bound
  on.status.notice =
      changes.set_marked(on.k, on.list, chosen, text.empty() ? std::nullopt : std::optional(text));
}

}  // namespace quintavo
