#include "cli/modes.h"

#include <algorithm>
#include <array>
#include <string>

#include "cli/apply.h"
#include "cli/check.h"
#include "cli/edit_list.h"
#include "cli/list.h"
#include "cli/remove.h"
#include "cli/set.h"
#include "records/access_record.h"

#ifndef QUINTAVO_VERSION
#define QUINTAVO_VERSION "unknown"
#endif

namespace quintavo {

namespace {

change_style change_style_of(const command_line& command) {
  return {.dry_run = command.dry_run,
          .diff = command.diff,
          .format = command.format,
          .utf8 = locale_is_utf8(),
          .exit_code = command.exit_code};
}

mode_outcome run_help(const command_line&, const std::string&, std::FILE* out) {
  (void)write_output(out, help_text());
  return {};
}

mode_outcome run_version(const command_line&, const std::string&, std::FILE* out) {
  (void)write_output(out,
                     "quintavo " QUINTAVO_VERSION
                     "\n"
                     "Copyright (C) 2026-2027 The quintavo developers.\n"
                     "License GPL-3.0-or-later: GNU GPL version 3 or later "
                     "<https://gnu.org/licenses/gpl.html>.\n"
                     "This is free software: you are free to change and redistribute it.\n"
                     "There is NO WARRANTY, to the extent permitted by law.\n");
  return {};
}

mode_outcome run_completion_words(const command_line&, const std::string&, std::FILE* out) {
  (void)write_output(out, completion_words());
  return {};
}

mode_outcome run_list_mode(const command_line& command, const std::string& run_directory,
                           std::FILE* out) {
  return run_list(run_directory, command.format, name_programs(command.operands), out);
}

mode_outcome run_check_mode(const command_line& command, const std::string& run_directory,
                            std::FILE* out) {
  return run_check(run_directory, command.format, name_programs(command.operands), out,
                   command.quiet ? check_notes::left_out : check_notes::printed);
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

mode_outcome run_remove_mode(const command_line& command, const std::string& run_directory,
                             std::FILE* out) {
  return run_remove(run_directory, {.programs = command.operands, .orphans = command.orphans},
                    change_style_of(command), out);
}

mode_outcome run_edit_mode(const command_line& command, const std::string& run_directory,
                           std::FILE* out) {
  return run_edit_list(run_directory, name_programs(command.operands), locale_is_utf8(), out);
}

// The statuses every mode that enters the run directory shares.
constexpr mode_status wrong_argument{"2",
                                     "a wrong argument or option, or a PROGRAM that matches\n"
                                     "no program file"};
constexpr mode_status no_run_directory{"3, 5",
                                       "the run directory cannot be entered (3) or read (5)"};

constexpr std::array screen_statuses = {
    mode_status{"0", "done (also after a fatal error of the screen kit, printed)"},
    mode_status{"1", "no terminal, or one smaller than 80 columns by 22 rows"},
    wrong_argument,
    no_run_directory,
    mode_status{"NNN", "a fatal input/output error: \"Runtime error NNN at PLACE.\""},
    mode_status{"255", "Ctrl-C"},
};
constexpr std::array list_statuses = {
    mode_status{"0", "every row ok"},
    mode_status{"1", "only invalid levels failed"},
    mode_status{"2",
                "a wrong argument or option, or a PROGRAM that matches\n"
                "no program file (after the other rows)"},
    no_run_directory,
    mode_status{"NNN", "the first failed record's number, or the output's"},
};
constexpr std::array check_statuses = {
    mode_status{"0", "no problem"},
    mode_status{"1", "a problem"},
    wrong_argument,
    no_run_directory,
    mode_status{"NNN", "the output's, when it cannot be written"},
};
constexpr std::array change_statuses = {
    mode_status{"0", "saved, or nothing to do"},
    mode_status{"1",
                "with -n --exit-code: something would change; a record\n"
                "changed between the check and its write (not written)"},
    mode_status{"2",
                "a wrong argument or option, a PROGRAM that matches no\n"
                "program file, bad rows or records no save or removal\n"
                "can take: nothing written"},
    no_run_directory,
    mode_status{"NNN",
                "the failed save's or the output's (the records saved\n"
                "named)"},
};
constexpr std::array in_editor_statuses = {
    mode_status{"0", "saved, or nothing to save"},
    mode_status{"1",
                "the editor failed, or a record changed meanwhile (not\n"
                "saved over)"},
    mode_status{"2",
                "a wrong argument or option, a PROGRAM that matches no\n"
                "program file, or an exit with bad rows"},
    no_run_directory,
    mode_status{"NNN", "a failed read or save, or the output's"},
};
constexpr std::array help_statuses = {
    mode_status{"0", "done"},
    mode_status{"2", "a wrong argument or option"},
    mode_status{"NNN", "the output's, when it cannot be written"},
};

constexpr unsigned text_or_json = text_format | json_format;

std::array<mode_entry, 11> modes = {{
    {.mode = run_mode::edit,
     .usage = "[-C DIR] [PROGRAM...]",
     .help = "offer only these programs: names or wildcards (* and ?), any\n"
             "case (each must match some program file)",
     .operands = operand_kind::programs,
     .enters_run_directory = true,
     .policy = output_policy::screen,
     .statuses = screen_statuses},
    {.mode = run_mode::list,
     .option = "--list",
     .usage = "--list [--format=F] [-C DIR] [PROGRAM...]",
     .help = "every program's level, comment, record and status; reads only",
     .operands = operand_kind::programs,
     .formats = text_format | csv_format | json_format,
     .enters_run_directory = true,
     .output = "the list",
     .run = run_list_mode,
     .statuses = list_statuses},
    {.mode = run_mode::check,
     .option = "--check",
     .usage = "--check [--quiet] [--format=F] [-C DIR] [PROGRAM...]",
     .help = "which records are broken, a line each (PROGRAM: RECORD: what),\n"
             "or JSON with --format=json; reads only",
     .operands = operand_kind::programs,
     .formats = text_or_json,
     .enters_run_directory = true,
     .output = "the check",
     .run = run_check_mode,
     .statuses = check_statuses},
    {.mode = run_mode::set,
     .option = "--set",
     .usage = "--set [-n] [--diff] [--format=F] [-C DIR] PROGRAM LEVEL [COMMENT]",
     .help = "save the record of every program PROGRAM matches (a name or\n"
             "wildcards): LEVEL 0 to 10, COMMENT up to 60 CP437 characters\n"
             "(without it the stored comment stays)",
     .operands = operand_kind::set,
     .formats = text_or_json,
     .enters_run_directory = true,
     .policy = output_policy::batch,
     .output = "the diff",
     .run = run_set_mode,
     .statuses = change_statuses},
    {.mode = run_mode::apply,
     .option = "--apply",
     .argument = "FILE",
     .usage = "--apply FILE [-n] [--diff] [--format=F] [-C DIR]",
     .help = "save the rows of FILE (- for standard input): the CSV or JSON\n"
             "--list writes, or the JSON lines of --diff; an empty level or no\n"
             "comment keeps the stored one; every row is checked before\n"
             "anything is written",
     .formats = text_or_json,
     .enters_run_directory = true,
     .policy = output_policy::batch,
     .output = "the diff",
     .run = run_apply_mode,
     .statuses = change_statuses},
    {.mode = run_mode::remove,
     .option = "--remove",
     .usage = "--remove [-n] [--diff] [--format=F] [-C DIR] PROGRAM...",
     .help = "remove the records of the programs named (names or\n"
             "wildcards), or with --orphans those no program file uses; a\n"
             "record shared by programs only when all are named; every\n"
             "record checked before the first removal",
     .operands = operand_kind::programs,
     .formats = text_or_json,
     .enters_run_directory = true,
     .policy = output_policy::batch,
     .output = "the diff",
     .run = run_remove_mode,
     .statuses = change_statuses},
    {.mode = run_mode::browse,
     .option = "--browse",
     .usage = "--browse [-C DIR] [PROGRAM...]",
     .help = "every program on one screen: move, search (/), filter (\\),\n"
             "sort (s), mark (Space) and edit (Enter); ? shows the keys",
     .operands = operand_kind::programs,
     .enters_run_directory = true,
     .policy = output_policy::screen,
     .statuses = screen_statuses},
    // Its diff lines are always on, so neither --diff nor --dry-run goes with it.
    {.mode = run_mode::list_in_editor,
     .option = "--edit",
     .usage = "--edit [-C DIR] [PROGRAM...]",
     .help = "the list in $VISUAL or $EDITOR (else editor, else vi) as the\n"
             "CSV --list writes; checked as --apply checks a file, and a\n"
             "record changed by another meanwhile is not saved over",
     .operands = operand_kind::programs,
     .enters_run_directory = true,
     .policy = output_policy::batch_after_editor,
     .output = "the diff",
     .run = run_edit_mode,
     .statuses = in_editor_statuses},
    {.mode = run_mode::help,
     .option = "--help",
     .short_option = 'h',
     .usage = "--help | --version",
     .help = "this help",
     .output = "the help",
     .run = run_help,
     .statuses = help_statuses},
    {.mode = run_mode::version,
     .option = "--version",
     .short_option = 'V',
     .help = "the version, copyright and licence",
     .output = "the version",
     .run = run_version,
     .statuses = help_statuses},
    {.mode = run_mode::completion_words,
     .option = "--completion-words",
     .help = "the bash completion's words",
     .output = "the completion's words",
     .run = run_completion_words,
     .statuses = help_statuses,
     .hidden = true},
}};

const std::array<option_entry, 8> options = {{
    {"--directory", 'C', "DIR", "the run directory, over OTHERRUN, in every mode"},
    {"--format", 0, "F",
     "of --list: text (default, aligned), csv (LF line ends) or\n"
     "json; of --check, --diff and --dry-run: text or json"},
    {"--dry-run", 'n', "",
     "with --set, --apply or --remove: write nothing, say what would\nchange"},
    {"--diff", 0, "",
     "with --set, --apply or --remove: a line per changed record,\n"
     "PROGRAM RECORD: level OLD -> NEW, comment \"OLD\" -> \"NEW\" (none\n"
     "for no record); with --format=json {program, record, before,\n"
     "after}"},
    {"--exit-code", 0, "",
     "with --dry-run: status 1 when something would change, 0 when\n"
     "nothing would (an error keeps its own status)"},
    {"--orphans", 0, "", "with --remove: the records no program file uses"},
    {"--quiet", 0, "", "with --check: only problems, no notes"},
    {"--", 0, "", "ends the options (for a comment that starts with -)"},
}};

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
    "Bash completion: quintavo.bash (installed in bash-completion's directory).\n"
    "See quintavo(1).\n";

// "  LABEL           text", the text from `column`, on the next line for a long label.
void add_help_item(std::string& text, std::string_view label, std::string_view help,
                   std::size_t column = 18) {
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

// "Exit status of --list:" and a line for each status, for each set of statuses in the order
// first met (modes that share one are named together).
std::string exit_block() {
  std::string text;
  for (const mode_entry& mode : modes) {
    if (mode.hidden) continue;
    const auto same = [&](const mode_entry& other) {
      return !other.hidden && other.statuses.data() == mode.statuses.data();
    };
    if (&*std::find_if(modes.begin(), modes.end(), same) != &mode) continue;
    std::string names;
    for (const mode_entry& other : modes) {
      if (!same(other)) continue;
      if (!names.empty()) names += ", ";
      names += other.option.empty() ? "the editor" : std::string(other.option);
    }
    text += "Exit status of " + names + ":\n";
    for (const mode_status& status : mode.statuses)
      add_help_item(text, status.status, status.meaning, 13);
  }
  return text +
         "NNN is the DOS error number: 2 file not found, 5 access denied, 6 a closed\n"
         "output, 101 disk full, 106 a level line that is no number, 150 read-only file\n"
         "system, ... An --edit stopped by INT, TERM or HUP ends by that signal.\n";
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

void set_screen_run(run_mode mode, mode_function run) {
  for (mode_entry& entry : modes) {
    if (entry.mode == mode && entry.policy == output_policy::screen) entry.run = run;
  }
}

mode_outcome with_output_checked(const mode_entry& mode, mode_outcome outcome, std::FILE* out) {
  if (mode.output.empty()) return outcome;
  mode_outcome written = flush_output_unsaid(out, mode.output);
  if (written.status == 0) return outcome;
  if (!outcome.message.empty()) written.message = outcome.message + "\n" + written.message;
  written.signal_number = outcome.signal_number;
  return written;
}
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
  return text + std::string(help_notes) + "\n" + exit_block() + std::string(help_trailer);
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
