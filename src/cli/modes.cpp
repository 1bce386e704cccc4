#include "cli/modes.h"

#include <array>
#include <string>

#include "cli/apply.h"
#include "cli/check.h"
#include "cli/list.h"
#include "cli/set.h"
#include "records/access_record.h"

#ifndef QUINTAVO_VERSION
#define QUINTAVO_VERSION "unknown"
#endif

namespace quintavo {

namespace {

change_style change_style_of(const command_line& command) {
  return {command.dry_run, command.diff, command.format, locale_is_utf8()};
}

mode_outcome written(std::FILE* out, std::string_view text, std::string_view what) {
  (void)write_output(out, text);
  return flush_output(out, what);
}

mode_outcome run_help(const command_line&, const std::string&, std::FILE* out) {
  return written(out, help_text(), "the help");
}

mode_outcome run_version(const command_line&, const std::string&, std::FILE* out) {
  return written(out,
                 "quintavo " QUINTAVO_VERSION
                 "\n"
                 "Copyright (C) 2026-2027 The quintavo developers.\n"
                 "License GPL-3.0-or-later: GNU GPL version 3 or later "
                 "<https://gnu.org/licenses/gpl.html>.\n"
                 "This is free software: you are free to change and redistribute it.\n"
                 "There is NO WARRANTY, to the extent permitted by law.\n",
                 "the version");
}

mode_outcome run_completion_words(const command_line&, const std::string&, std::FILE* out) {
  return written(out, completion_words(), "the completion's words");
}

mode_outcome run_list_mode(const command_line& command, const std::string& run_directory,
                           std::FILE* out) {
  return run_list(run_directory, command.format, name_programs(command.operands), out);
}

mode_outcome run_check_mode(const command_line& command, const std::string& run_directory,
                            std::FILE* out) {
  return run_check(run_directory, command.format, name_programs(command.operands), out);
}

mode_outcome run_set_mode(const command_line& command, const std::string& run_directory,
                          std::FILE* out) {
  const auto& o = command.operands;
  return run_set(run_directory, {o[0], o[1], o.size() > 2 ? std::optional(o[2]) : std::nullopt},
                 change_style_of(command), out);
}

mode_outcome run_apply_mode(const command_line& command, const std::string& run_directory,
                            std::FILE* out) {
  return run_apply(run_directory, command.apply_file, change_style_of(command), out);
}

using statuses = std::string_view;
constexpr std::array<statuses, 6> editor_statuses = {"0", "1", "2", "3, 5", "NNN", "255"};
constexpr std::array<statuses, 5> list_statuses = {"0", "1", "2", "3, 5", "NNN"};
constexpr std::array<statuses, 4> check_statuses = {"0", "1", "2", "3, 5"};
constexpr std::array<statuses, 4> change_statuses = {"0", "2", "3, 5", "NNN"};
constexpr std::array<statuses, 2> help_statuses = {"0", "2"};
constexpr std::array<statuses, 5> in_editor_statuses = {"0", "1", "2", "3, 5", "NNN"};

constexpr unsigned text_or_json = text_format | json_format;

const std::array<mode_entry, 10> modes = {{
    {run_mode::edit, "", 0, "", "[-C DIR] [PROGRAM...]",
     "offer only these programs: names or wildcards (* and ?), any\n"
     "case (each must match some program file)",
     operand_kind::programs, no_format, true, output_policy::reads_only, nullptr, editor_statuses},
    {run_mode::list, "--list", 0, "", "--list [--format=F] [-C DIR] [PROGRAM...]",
     "every program's level, comment, record and status; reads only", operand_kind::programs,
     text_format | csv_format | json_format, true, output_policy::reads_only, run_list_mode,
     list_statuses},
    {run_mode::check, "--check", 0, "", "--check [--format=F] [-C DIR] [PROGRAM...]",
     "which records are broken, a line each (PROGRAM: RECORD: what),\n"
     "or JSON with --format=json; reads only",
     operand_kind::programs, text_or_json, true, output_policy::reads_only, run_check_mode,
     check_statuses},
    {run_mode::set, "--set", 0, "",
     "--set [-n] [--diff] [--format=F] [-C DIR] PROGRAM LEVEL [COMMENT]",
     "save the record of every program PROGRAM matches (a name or\n"
     "wildcards): LEVEL 0 to 10, COMMENT up to 60 CP437 characters\n"
     "(without it the stored comment stays)",
     operand_kind::set, text_or_json, true, output_policy::batch, run_set_mode, change_statuses},
    {run_mode::apply, "--apply", 0, "FILE", "--apply FILE [-n] [--diff] [--format=F] [-C DIR]",
     "save the rows of FILE (- for standard input): the CSV or JSON\n"
     "--list writes, or the JSON lines of --diff; an empty level or no\n"
     "comment keeps the stored one; every row is checked before\n"
     "anything is written",
     operand_kind::none, text_or_json, true, output_policy::batch, run_apply_mode, change_statuses},
    {run_mode::browse, "--browse", 0, "", "--browse [-C DIR] [PROGRAM...]",
     "every program on one screen: move, search (/), filter (\\),\n"
     "sort (s), mark (Space) and edit (Enter); ? shows the keys",
     operand_kind::programs, no_format, true, output_policy::reads_only, nullptr, editor_statuses},
    // Run by main: its run function is the browse room's, which this room does not reach. Its
    // diff lines are always on, so neither --diff nor --dry-run goes with it.
    {run_mode::list_in_editor, "--edit", 0, "", "--edit [-C DIR] [PROGRAM...]",
     "the list in $VISUAL or $EDITOR (else editor, else vi) as the\n"
     "CSV --list writes; checked as --apply checks a file, and a\n"
     "record changed by another meanwhile is not saved over",
     operand_kind::programs, no_format, true, output_policy::batch_after_editor, nullptr,
     in_editor_statuses},
    {run_mode::help, "--help", 'h', "", "--help | --version", "this help", operand_kind::none,
     no_format, false, output_policy::reads_only, run_help, help_statuses},
    {run_mode::version, "--version", 'V', "", "", "the version, copyright and licence",
     operand_kind::none, no_format, false, output_policy::reads_only, run_version, help_statuses},
    {run_mode::completion_words, "--completion-words", 0, "", "", "the bash completion's words",
     operand_kind::none, no_format, false, output_policy::reads_only, run_completion_words,
     help_statuses, true},
}};

const std::array<option_entry, 5> options = {{
    {"--directory", 'C', "DIR", "the run directory, over OTHERRUN, in every mode"},
    {"--format", 0, "F",
     "of --list: text (default, aligned), csv (LF line ends) or\n"
     "json; of --check, --diff and --dry-run: text or json"},
    {"--dry-run", 'n', "", "with --set or --apply: write nothing, say what would change"},
    {"--diff", 0, "",
     "with --set or --apply: a line per changed record, PROGRAM\n"
     "RECORD: level OLD -> NEW, comment \"OLD\" -> \"NEW\" (none for a\n"
     "new record); with --format=json {program, record, before,\n"
     "after}"},
    {"--", 0, "", "ends the options (for a comment that starts with -)"},
}};

constexpr std::string_view help_trailer =
    "A record that holds the values asked for already is not written, nor said.\n"
    "\n"
    "Examples:\n"
    "  quintavo 'DOOR*' menu.com\n"
    "  quintavo --list --format=json | jq -r '.[] | select(.level == 1) | .program'\n"
    "  quintavo --set --diff -- 'DOOR*' 5 'doors: level 5 and up'\n"
    "  quintavo --list --format=csv > levels.csv    # edit it, then\n"
    "  quintavo --apply levels.csv --diff\n"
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
    "\n"
    "Exit status   editor        --list         --check      --set, --apply\n"
    "  0           done          every row ok   no problem   saved, or nothing to do\n"
    "  1           no terminal   only invalid   a problem    -\n"
    "                            levels failed\n"
    "  2           a wrong argument or option, or a PROGRAM that matches nothing (for\n"
    "              --list after the other rows); --set, --apply: bad rows or records\n"
    "              no save can take, nothing written\n"
    "  3, 5, ...   the run directory cannot be entered (3) or read (5)\n"
    "  NNN         fatal error   the first      -            the failed save or\n"
    "              NNN           failed record               output (the records saved\n"
    "                                                        named)\n"
    "  255         Ctrl-C\n"
    "NNN is the DOS error number: 2 file not found, 5 access denied, 101 disk full,\n"
    "106 a level line that is no number, 150 read-only file system, ...\n"
    "Notes of --check (a record shared by programs, one without a program) are not\n"
    "problems.\n"
    "Bash completion: quintavo.bash (installed in bash-completion's directory).\n"
    "See quintavo(1).\n";

// "  LABEL           text", the text from column 18, on the next line for a long label.
void add_help_item(std::string& text, std::string_view label, std::string_view help) {
  constexpr std::size_t column = 18;
  std::string line = "  " + std::string(label);
  if (line.size() + 2 > column) {
    text += line + "\n";
    line.clear();
  }
  for (std::size_t start = 0; start <= help.size();) {
    std::size_t end = help.find('\n', start);
    if (end == std::string_view::npos) end = help.size();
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
  if (mode.operands == operand_kind::set) label += " PROGRAM LEVEL [COMMENT]";
  return label;
}

std::string label_of(const option_entry& option) {
  std::string label = option.short_option != 0 ? std::string("-") + option.short_option + ", " : "";
  label += std::string(option.name);
  if (!option.argument.empty()) label += "=" + std::string(option.argument);
  return label;
}

std::string format_names(unsigned formats) {
  std::string names;
  for (const auto& [bit, name] : {std::pair{text_format, "text"}, std::pair{csv_format, "csv"},
                                  std::pair{json_format, "json"}}) {
    if ((formats & bit) != 0) names += std::string(" ") + name;
  }
  return names;
}

}  // namespace

std::span<const mode_entry> mode_table() { return modes; }
std::span<const option_entry> option_table() { return options; }

const mode_entry& mode_of(run_mode mode) {
  for (const mode_entry& entry : modes) {
    if (entry.mode == mode) return entry;
  }
  return modes.front();
}

std::string help_text() {
  std::string text;
  for (const mode_entry& mode : modes) {
    if (mode.usage.empty() || mode.hidden) continue;
    text +=
        (text.empty() ? "usage: quintavo " : "       quintavo ") + std::string(mode.usage) + "\n";
  }
  text +=
      "\n"
      "Edits the access records (NAME.QTV: the user level and a comment) of the program\n"
      "files (*.EXE, *.COM, *.BAT) in the run directory, one file after the other.\n"
      "\n";
  const auto modes_where = [&](bool with_screen_or_batch) {
    for (const mode_entry& mode : modes) {
      const bool first_part = mode.mode != run_mode::help && mode.mode != run_mode::version;
      if (!mode.hidden && first_part == with_screen_or_batch)
        add_help_item(text, label_of(mode), mode.help);
    }
  };
  modes_where(true);
  for (const option_entry& option : options) add_help_item(text, label_of(option), option.help);
  modes_where(false);
  return text + std::string(help_trailer);
}

std::string completion_words() {
  std::string words;
  for (const mode_entry& mode : modes) {
    if (mode.hidden || mode.option.empty()) continue;
    words += "option " + std::string(mode.option) + (mode.argument.empty() ? "" : "=") + "\n";
    if (mode.short_option != 0) words += std::string("option -") + mode.short_option + "\n";
    if (mode.formats != no_format)
      words += "formats " + std::string(mode.option) + format_names(mode.formats) + "\n";
  }
  for (const option_entry& option : options) {
    words += "option " + std::string(option.name) + (option.argument.empty() ? "" : "=") + "\n";
    if (option.short_option != 0) words += std::string("option -") + option.short_option + "\n";
  }
  words += "levels";
  for (int level = lowest_level; level <= highest_level; ++level)
    words += " " + std::to_string(level);
  return words + "\n";
}

}  // namespace quintavo
