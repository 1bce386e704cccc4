// SPDX-License-Identifier: GPL-3.0-or-later
// The editor flow: start-up, the three passes over the run directory, the per-file cycle and
// the closing screen. Fatal outcomes (io_error, ctrl_break, screen_kit_error,
// terminated_by_signal) leave as exceptions for main to report.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "records/program_files.h"
#include "screen/kit.h"

namespace quintavo {

// The program-wide state, held for the whole run.
struct editor_state {
  std::string pattern;                         // of the current pass: "*.exe", "*.com" or "*.bat"
  std::optional<std::string> named_directory;  // -C's run directory, over OTHERRUN
  std::string run_directory;                   // -C's, OTHERRUN, or "\sp\otherrun"
  std::string start_directory;                 // where the editor started, returned to at the end
  std::int16_t user_level = 1;                 // carries from file to file within a pass
  std::string comment;                         // emptied after every save
  std::int16_t file_count = 0;                 // program files met in the current pass
  program_masks only;        // the programs named on the command line; empty: all of them
  bool any_offered = false;  // a program file was met in some pass
  bool quit = false;         // Esc at the confirmation prompt
  // Cells of row 7 that the last name line's label and name took, so that the next name
  // line wipes a long name's tail too.
  int name_line_width = 0;
};

inline constexpr std::string_view banner = "Quintavo v1.4 by KESTOB";
inline constexpr std::string_view confirmation_prompt =
    "-> Enter to Accept,BackSpace to Change,Esc to Exit";

// The mail address on the closing screen, as configured at build time (may be empty).
std::string_view author_mail();

// The whole run, from the filled screen to the closing screen with the cursor at 1,8.
void run_editor(kit& k, editor_state& state);

// The steps of the run, for callers that need them one by one.
void start_up(kit& k, editor_state& state);
void run_pass(kit& k, editor_state& state, std::string_view pattern);
// One program file; false when Esc at the prompt ended the passes.
bool per_file_cycle(kit& k, editor_state& state, const std::string& name);
void closing_screen(kit& k, const editor_state& state);

// The first 20 characters of the comment, padded with centred dots (250) to 20.
std::string comment_preview(std::string_view comment);

}  // namespace quintavo
