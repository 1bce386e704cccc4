// SPDX-License-Identifier: GPL-3.0-or-later
#include "editor/editor.h"

#include "editor/edit_window.h"
#include "platform/directory.h"
#include "text/locale_text.h"

#ifndef QUINTAVO_AUTHOR_MAIL
// Walks the program files of the run directory, one pass per pattern, and hands each to the edit
// window. The steps share one editor_state: start_up fills in the directories that the passes and
// closing_screen rely on, so it comes first. Esc sets quit, which ends the current pass and skips
// the remaining ones.
#define QUINTAVO_AUTHOR_MAIL ""
#endif

namespace quintavo {

std::string_view author_mail() { return QUINTAVO_AUTHOR_MAIL; }

std::string comment_preview(std::string_view comment) {
  std::string preview(comment.substr(0, 20));
  // A comment of 5 characters gets 15 dots; one of 25 was already cut to 20.
  preview.resize(20, static_cast<char>(250));
  return preview;
}

void start_up(kit& k, editor_state& state) {
  draw_edit_screen(k);
  state.name_line_width = 0;
  state.any_offered = false;
  state.run_directory = configured_run_directory(state.named_directory);
  state.comment.clear();
  // Read before the change below, or closing_screen would return to the run directory instead.
  state.start_directory = current_directory();
  change_directory(state.run_directory);
}

bool per_file_cycle(kit& k, editor_state& state, const std::string& name) {
  return edit_in_window(k, state, name).saved;
}

void run_pass(kit& k, editor_state& state, std::string_view pattern) {
  state.pattern = pattern;
  state.user_level = 1;
  // Restarts with each pass, so closing_screen sees only the last one's count; any_offered spans
  // them all.
  state.file_count = 0;
  state.quit = false;
  program_search search(state.pattern, state.only);
  while (auto name = search.next()) {
    ++state.file_count;
    state.any_offered = true;
    if (!per_file_cycle(k, state, *name)) return;
  }
}

void closing_screen(kit& k, const editor_state& state) {
  change_directory(state.start_directory);
  k.clear_screen();
  // Named programs: the line says that none of them was found, not that the last pass was empty.
  if (state.only.empty() ? state.file_count == 0 : !state.any_offered) {
    std::string line = "No ~.EXE~ , ~.COM~ and/or ~.BAT~ Files in " +
                       locale_text_as_cp437(state.run_directory) + " but anyway :";
    if (line.size() > 255) line.resize(255);  // a text of the screen kit holds 255 at most
    put_marked_text(k.grid(), 1, 1, 15, 3, line);
  }
  put_marked_text(k.grid(), 1, 3, 15, 3, "Thanx for Using ~Quintavo~ for SP");
  put_marked_text(k.grid(), 1, 5, 15, 3,
                  "If you Enjoy using ~Quintavo~ then Mail Me at : ~" + std::string(author_mail()) +
                      "~ (27 MC)");
  // main leaves the rows above the cursor on the terminal, here 1 to 7.
  k.move_cursor(1, 8);
}

void run_editor(kit& k, editor_state& state) {
  start_up(k, state);
  for (std::string_view pattern : program_patterns) {
    run_pass(k, state, pattern);
    if (state.quit) break;
  }
  closing_screen(k, state);
}

}  // namespace quintavo
