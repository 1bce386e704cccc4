// SPDX-License-Identifier: GPL-3.0-or-later
#include "editor/edit_window.h"

#include <algorithm>
#include <utility>

#include "editor/confirmed_save.h"
#include "platform/bounded_lock.h"
#include "platform/io_error.h"
#include "records/access_record.h"
#include "records/record_change.h"
#include "records/record_limits.h"
#include "records/stored_record.h"
#include "screen/entry_field.h"
#include "screen/keys.h"
#include "screen/notice_window.h"
#include "text/locale_text.h"

namespace quintavo {

namespace {

constexpr int name_line_column = 19;
constexpr int name_line_row = 7;
constexpr int name_line_last_column = 64;  // inside the box's right edge
constexpr std::string_view name_label = "Filename : ";
constexpr int message_row = 22;
constexpr std::size_t prompt_width = 65;  // the prompt and its fifteen blanks
constexpr std::string_view level_message = "Enter the User Level needed to Execute ";
constexpr std::string_view comment_message = "Enter the Comment for ";

std::string blanks(std::size_t n) { return std::string(n, ' '); }

// Cut so that a text written from `column` ends in column 80 at the latest.
std::string cut_to_row(std::string text, int column) {
  const int room = std::max(screen_columns - column + 1, 0);
  if (std::cmp_greater(text.size(), room)) text.resize(static_cast<std::size_t>(room));
  return text;
}

void draw_name_line(kit& k, editor_state& state, const std::string& name) {
  constexpr std::size_t room = name_line_last_column - name_line_column + 1;
  std::string line = std::string(name_label) + name + blanks(12);
  if (line.size() > room) line.resize(room);
  // Twelve blanks wipe any earlier name of up to twelve characters; a longer one needs more.
  if (line.size() < static_cast<std::size_t>(state.name_line_width))
    line.resize(static_cast<std::size_t>(state.name_line_width), ' ');
  state.name_line_width = static_cast<int>(std::min(name_label.size() + name.size(), room));
  put_chars(k.grid(), name_line_column, name_line_row, line);
}

void draw_legend(kit& k) {
  put_chars(k.grid(), 18, 13, "Levels :");
  put_chars(k.grid(), 22, 15, "0  : Not Executable");
  put_chars(k.grid(), 20, 16, "1-9  : User Levels");
  put_chars(k.grid(), 21, 17, "10  : Only Rem-Sysop can Execute Prg");
}

void enter_level(kit& k, editor_state& state, const std::string& name) {
  auto field = create_number_field(k, 40, 5, 2);
  field.set_range(lowest_level, highest_level);
  field.set_value(state.user_level);
  field.set_label("Enter the User Level");
  field.set_message(1, message_row, cut_to_row(std::string(level_message) + name + blanks(12), 1));
  field.set_options(field_option::replace_on_first_key);
  field.activate();
  state.user_level = static_cast<std::int16_t>(field.get_value());
}

void enter_comment(kit& k, editor_state& state, const std::string& name) {
  auto field = create_text_field(k, 40, 6, 20, comment_limit);
  field.set_label("Enter Comment");
  field.set_value(state.comment);
  field.set_options(field_option::replace_on_first_key);
  field.set_message(1, message_row,
                    cut_to_row(std::string(comment_message) + name + blanks(20), 1));
  k.move_cursor(1, 1);
  field.activate();
  state.comment = field.get_value();
}

// Under the legend: what another program stored, for a prompt that asks again over it.
constexpr int stored_row = 19;

void say_stored(kit& k, const record_read& now) {
  std::string words = "Stored now: ";
  if (const auto* stored = now.record())
    words += "level " + std::to_string(stored->record.level) + ", comment \"" +
             stored->record.comment + "\"";
  else if (now.failure() != nullptr)
    words += "a record that cannot be read";
  else
    words += "no record";
  put_chars(k.grid(), 1, stored_row, cut_to_row(words + blanks(screen_columns), 1));
}

void show_prompt(kit& k, const std::string& name) {
  k.move_cursor(1, message_row);
  k.write(std::string(confirmation_prompt) + blanks(15));
  // A long name's message can reach past the prompt; the prompt row keeps no trace of it.
  if (level_message.size() + name.size() + 12 > prompt_width)
    put_chars(k.grid(), static_cast<std::uint8_t>(prompt_width + 1), message_row,
              blanks(screen_columns - prompt_width));
}

}  // namespace

void draw_edit_screen(kit& k) {
  fill_screen(k.grid(), 15, 32);
  draw_titled_box(k.grid(), 15, 3, 65, 11, 0x4C, 0x4F, 0x4E, 2, " Quintavo ");
}

edit_result edit_in_window(kit& k, editor_state& state, const std::string& name,
                           const edit_choices& choices) {
  const std::string record_name = access_record_name(name);
  // The file's name is text of the locale; the screen's cells are CP437.
  const std::string shown_name = locale_text_as_cp437(name);
  bool typed_kept = false;
  bool stored_said = false;
  for (;;) {
    put_text_right(k.grid(), 80, 1, 15, banner);
    draw_name_line(k, state, shown_name);
    draw_legend(k);

    const record_read loaded = read_record(record_name);
    // What cannot be opened counts as no record; one that was opened and does not read ends it.
    if (const auto* failed = loaded.failure();
        failed && !loaded.cannot_be_opened() &&
        choices.unreadable_record == edit_choices::unreadable::ends_the_edit)
      throw_read_failure(*failed);
    if (typed_kept) {
      say_stored(k, loaded);
      stored_said = true;
    } else {
      if (stored_said) put_chars(k.grid(), 1, stored_row, blanks(screen_columns));
      stored_said = false;
      if (const auto* stored = loaded.record()) {
        state.user_level = stored->record.level;
        state.comment = stored->record.comment;
        put_text(k.grid(), 26, 6, colour_attribute(15, 4), "Enter Comment");
        put_text(k.grid(), 40, 6, colour_attribute(15, 1), comment_preview(state.comment));
      }
      enter_level(k, state, shown_name);
      enter_comment(k, state, shown_name);
    }
    typed_kept = false;
    show_prompt(k, shown_name);

    // Alt with a character may be an Esc typed just before a key: the safe reading, no save.
    const int answer = k.read_key();
    renew_lock_wait_budget();  // the save and the next record's read wait the bound in all
    switch (is_alt_character(answer) ? key::esc : answer) {
      case key::esc: state.quit = true; return {};
      case key::backspace: continue;
      default:
        if (choices.refusal_before_save) {
          if (const std::string why = choices.refusal_before_save(); !why.empty()) {
            k.beep();
            show_notice(k, " Not Saved ", {" " + why + " ", "", " Nothing was changed. "});
            state.quit = true;
            return {};
          }
        }
        k.look_for_stop();
        if (!save_confirmed(k, record_name, loaded.fingerprint(), state.user_level, state.comment,
                            name, state.run_directory)) {
          // Changed by another program: shown again as stored now, or what was typed kept.
          typed_kept = choices.changed_meanwhile == edit_choices::changed::typed_kept;
          continue;
        }
        edit_result saved{true, loaded.fingerprint(), state.user_level, state.comment};
        state.comment.clear();
        return saved;
    }
  }
}

}  // namespace quintavo
