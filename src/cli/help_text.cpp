// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/help_text.h"

#include <algorithm>
#include <string>

#include "cli/modes.h"

namespace quintavo {

namespace {

// Builds two help texts as strings, a brief one and a full one, from the rows of mode_table() and
// option_table(), so a mode that is not hidden appears in both without a change here. Both go
// through the tables in the same order: working modes, options, then help and version. The full
// text puts usage lines and an introduction ahead of these, and fixed notes, exit statuses and a
// trailer after them. Nothing is printed or kept between calls.
constexpr std::string_view help_notes =
    "A record that holds the values asked for already is not written, nor said.\n"
    "\n"
    "Examples:\n"
    "  quintavo 'DOOR*' menu.com\n"
    "  quintavo --list --format=json | jq -r '.[] | select(.level == 1) | .program'\n"
    "  quintavo --set --diff -- 'DOOR*' 5 'doors: level 5 and up'\n"
    "  quintavo --list --format=csv > levels.csv    # edit it, then\n"
    "  quintavo --apply levels.csv --diff\n"
    "  quintavo --remove --dry-run --exit-code OLDDOOR.EXE && echo nothing to remove\n"
    "\n"
    "Environment:\n"
    "  OTHERRUN   the run directory (default \\sp\\otherrun)\n"
    "  NO_COLOR   no colours, on the screen and in the list\n"
    "\n"
    "Keys at the prompt: Enter accepts and saves, Backspace changes again, Esc quits.\n"
    "A record that another program changed since it was shown is shown again, never\n"
    "saved over; every change goes to the system log (syslog, LOG_AUTHPRIV).\n"
    "\n"
    "Status of a record in the list:\n"
    "  ok             read, with a level from 0 to 10\n"
    "  invalid        read, with a level the editor refuses (shown as it was read)\n"
    "  absent         no file of the record's name, in any case\n"
    "  error NNN      there, but it cannot be read: 5 access denied or not a regular\n"
    "                 file, 106 a level line that is no number, ...\n"
    "Notes of --check (a record shared by programs, one without a program) are not\n"
    "problems.\n";

constexpr std::string_view help_trailer =
    "\n"
    "Bash completion: the file quintavo in bash-completion's completions directory.\n"
    "See quintavo(1).\n";

// "  LABEL           text", the text from `column`, on the next line for a long label.
void add_help_item(std::string& text, std::string_view label, std::string_view help,
                   std::size_t column = 18) {
  std::string line = "  " + std::string(label);
  // At least two spaces must part label and text. With column 18, a label of 14 characters makes
  // 16 and still shares its line; one of 15 gets a line to itself.
  if (line.size() + 2 > column) {
    text += line + "\n";
    line.clear();
  }
  // With <= an empty help still makes one pass, so a short label is written even when it has no
  // text.
  for (std::size_t start = 0; start <= help.size();) {
    std::size_t end = help.find('\n', start);
    if (end == std::string_view::npos) end = help.size();
    // This only ever pads: line is either empty or at least two short of column, so no label is
    // cut. After the first pass it is empty, which indents the later lines of the help.
    line.resize(column, ' ');
    text += line + std::string(help.substr(start, end - start)) + "\n";
    line.clear();
    start = end + 1;
  }
}

std::string label_of(const mode_entry& mode) {
  if (mode.option.empty()) return "PROGRAM...";
  std::string label = mode.short_option != 0 ? std::string("-") + mode.short_option + ", " : "";
  label += std::string(mode.option);
  if (!mode.argument.empty()) label += " " + std::string(mode.argument);
  // These operands are not in the row's argument, so they are spelled out here for the one kind
  // with a fixed order.
  if (mode.operands == operand_kind::set) label += " PROGRAM LEVEL [COMMENT]";
  return label;
}

std::string label_of(const option_entry& option) {
  std::string label = option.short_option != 0 ? std::string("-") + option.short_option + ", " : "";
  label += std::string(option.name);
  // Joined with '=', where a mode's argument follows a space.
  if (!option.argument.empty()) label += "=" + std::string(option.argument);
  return label;
}

// The help names the modes that do the work before the options, --help and --version after.
enum class help_part { working_modes, help_and_version };

help_part part_of(const mode_entry& mode) {
  const bool last = mode.mode == run_mode::help || mode.mode == run_mode::version;
  return last ? help_part::help_and_version : help_part::working_modes;
}

// "Exit status of --list:" and a line for each status, for each set of statuses in the order
// first met (modes that share one are named together).
std::string exit_block() {
  std::string text;
  for (const mode_entry& mode : mode_table()) {
    if (mode.hidden) continue;
    // Compares where the statuses are stored, not what they say: modes share a block only by
    // pointing at the same array, and equal lists stored apart get a block each.
    const auto same = [&](const mode_entry& other) {
      return !other.hidden && other.statuses.data() == mode.statuses.data();
    };
    // Only the first mode of a set writes its block. The search always finds something, as mode
    // matches itself, but comparing addresses needs mode_table() to give the same rows at each
    // call.
    if (&*std::find_if(mode_table().begin(), mode_table().end(), same) != &mode) continue;
    std::string names;
    for (const mode_entry& other : mode_table()) {
      if (!same(other)) continue;
      if (!names.empty()) names += ", ";
      names += other.option.empty() ? "the editor" : std::string(other.option);
    }
    text += "Exit status of " + names + ":\n";
    for (const mode_status& status : mode.statuses)
      add_help_item(text, status.label(), status.meaning, 13);
  }
  return text +
         "NNN is the DOS error number: 2 file not found, 5 access denied, 6 a closed\n"
         "output, 101 disk full, 106 a level line that is no number, 150 read-only file\n"
         "system, ... An --edit stopped by INT, TERM or HUP ends by that signal. Any\n"
         "mode ends with 1 on a failure of none of these kinds (memory gone, say), said.\n";
}

}  // namespace

std::string brief_help_text() {
  std::string text =
      "usage: quintavo [MODE] [OPTION...] [PROGRAM...]\n"
      "The access records (level and comment) of the programs in the run directory.\n";
  const auto item = [&](std::string label, std::string_view brief) {
    // Pads to 20, or by one space for a longer label: 19 characters become 20, 25 become 26, so
    // label and text never touch.
    label.resize(std::max<std::size_t>(label.size() + 1, 20), ' ');
    text += "  " + label + std::string(brief) + "\n";
  };
  const auto modes_where = [&](help_part part) {
    for (const mode_entry& mode : mode_table()) {
      if (mode.hidden || part_of(mode) != part) continue;
      std::string label;
      // Put together here rather than by label_of, which would add the operands of --set to the
      // brief line.
      if (mode.short_option != 0) label = {'-', mode.short_option, ',', ' '};
      label += mode.option.empty() ? "PROGRAM..." : mode.option;
      if (!mode.argument.empty()) label.append(" ").append(mode.argument);
      item(label, mode.brief);
    }
  };
  modes_where(help_part::working_modes);
  for (const option_entry& option : option_table()) item(label_of(option), option.brief);
  modes_where(help_part::help_and_version);
  return text + "All of it, and every exit status: quintavo --help; quintavo(1).\n";
}

std::string help_text() {
  std::string text;
  for (const mode_entry& mode : mode_table()) {
    if (mode.usage.empty() || mode.hidden) continue;
    // Only the first usage line finds text empty and gets "usage:"; the others are indented by its
    // width, so the commands line up.
    text +=
        (text.empty() ? "usage: quintavo " : "       quintavo ") + std::string(mode.usage) + "\n";
  }
  text +=
      "\n"
      "Edits the access records (NAME.QTV: the user level and a comment) of the program\n"
      "files (*.EXE, *.COM, *.BAT) in the run directory, one file after the other.\n"
      "\n";
  const auto modes_where = [&](help_part part) {
    for (const mode_entry& mode : mode_table()) {
      if (!mode.hidden && part_of(mode) == part) add_help_item(text, label_of(mode), mode.help);
    }
  };
  modes_where(help_part::working_modes);
  for (const option_entry& option : option_table())
    add_help_item(text, label_of(option), option.help);
  modes_where(help_part::help_and_version);
  return text + std::string(help_notes) + "\n" + exit_block() + std::string(help_trailer);
}

}  // namespace quintavo
