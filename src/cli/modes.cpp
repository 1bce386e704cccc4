// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/modes.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <string>

#include "cli/apply.h"
#include "cli/check.h"
#include "cli/help_text.h"
#include "cli/list.h"
#include "cli/list_in_editor.h"
#include "cli/remove.h"
#include "cli/set.h"
#include "records/access_record.h"

#ifndef QUINTAVO_VERSION
// Must be a string literal when the build defines it: run_version joins it to the literals around
// it.
#define QUINTAVO_VERSION "unknown"
#endif

namespace quintavo {

namespace {

// Shared by --set, --apply and --remove, so that one set of options means the same to all three.
// The encoding comes from the locale rather than from the command line.
change_style change_style_of(const command_line& command) {
  return {.dry_run = command.dry_run,
          .diff = command.diff,
          .format = command.format,
          .utf8 = locale_is_utf8(),
          .exit_code = command.exit_code};
}

// The result of the write can be dropped because write_output keeps the errno of a failure, and
// with_output_checked turns it into the outcome once the mode has returned. That works only while
// the mode's row has a non-empty output.
mode_outcome run_help(const command_line& command, const std::string&, std::FILE* out) {
  (void)write_output(out, command.brief_help ? brief_help_text() : help_text());
  return {};
}

mode_outcome run_version(const command_line&, const std::string&, std::FILE* out) {
  (void)write_output(out, "quintavo " QUINTAVO_VERSION
                          "\n"
                          "Copyright (C) 2026-2027 The quintavo developers.\n"
                          "License GPL-3.0-or-later: GNU GPL version 3 or later "
                          "<https://gnu.org/licenses/gpl.html>.\n"
                          "This is free software: you are free to change and redistribute it.\n"
                          "There is NO WARRANTY, to the extent permitted by law.\n");
  return {};
}

// The words are built from the tables at each call, so a new row or option reaches the completion
// without a change here.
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
  // Quiet only leaves out the notes; the formats and the programs checked stay the same.
  return run_check(run_directory, command.format, name_programs(command.operands), out,
                   command.quiet ? check_notes::left_out : check_notes::printed);
}

mode_outcome run_set_mode(const command_line& command, const std::string& run_directory,
                          std::FILE* out) {
  // The first two operands are read without a size check, so the parser must have made sure of
  // PROGRAM and LEVEL before this runs. A missing third operand becomes nullopt, which keeps the
  // stored comment, whereas an empty string given as the third is a comment of its own.
  const auto& o = command.operands;
  return run_set(run_directory, {o[0], o[1], o.size() > 2 ? std::optional(o[2]) : std::nullopt},
                 change_style_of(command), out);
}

mode_outcome run_apply_mode(const command_line& command, const std::string& run_directory,
                            std::FILE* out) {
  // The rows come from the file alone, so the operands are not looked at.
  return run_apply(run_directory, command.apply_file, change_style_of(command), out);
}

mode_outcome run_remove_mode(const command_line& command, const std::string& run_directory,
                             std::FILE* out) {
  // The operands go on as plain strings, not through name_programs as in the list and check modes,
  // and the orphans flag travels beside them.
  return run_remove(run_directory, {.programs = command.operands, .orphans = command.orphans},
                    change_style_of(command), out);
}

mode_outcome run_list_in_editor_mode(const command_line& command, const std::string& run_directory,
                                     std::FILE* out) {
  // No change_style is passed: this mode has no dry run, and its diff lines are always on.
  return run_list_in_editor(run_directory, name_programs(command.operands), locale_is_utf8(), out);
}

// The statuses every mode that enters the run directory shares.
constexpr mode_status wrong_argument{ends_of(mode_end::wrong_argument),
                                     "a wrong argument or option, or a PROGRAM that matches\n"
                                     "no program file"};
// One status line with two possible numbers: the end carries the DOS error number, 3 or 5, and
// label_of heads the line "3, 5".
constexpr mode_status no_run_directory{ends_of(mode_end::no_run_directory),
                                       "the run directory cannot be entered (3) or read (5)"};

// Used by both modes with a screen, walk and browse. The ends their run functions return must be
// among these, or the assert in with_output_checked fails.
constexpr std::array screen_statuses = {
    mode_status{ends_of(mode_end::done),
                "done (also after a fatal error of the screen kit, printed)"},
    mode_status{ends_of(mode_end::no_terminal),
                "no terminal, or one smaller than 80 columns by 22 rows"},
    wrong_argument,
    no_run_directory,
    mode_status{ends_of(mode_end::failed),
                "a fatal input/output error: \"Runtime error NNN at PLACE.\""},
    mode_status{ends_of(mode_end::ctrl_break), "Ctrl-C"},
};
// Has its own line for wrong_argument instead of the shared one, since the list still prints the
// other rows before it ends with that status.
constexpr std::array list_statuses = {
    mode_status{ends_of(mode_end::done), "every row ok"},
    mode_status{ends_of(mode_end::invalid_levels), "only invalid levels failed"},
    mode_status{ends_of(mode_end::wrong_argument),
                "a wrong argument or option, or a PROGRAM that matches\n"
                "no program file (after the other rows)"},
    no_run_directory,
    mode_status{ends_of(mode_end::failed), "the first failed record's number, or the output's"},
};
// A broken record is a result here, not a failure: it gives problems, status 1, and the number of
// a DOS error is left to the output.
constexpr std::array check_statuses = {
    mode_status{ends_of(mode_end::done), "no problem"},
    mode_status{ends_of(mode_end::problems), "a problem"},
    wrong_argument,
    no_run_directory,
    mode_status{ends_of(mode_end::failed), "the output's, when it cannot be written"},
};
// Two ends share the line for status 2: wrong_argument is bit 8 and refused bit 9, so ends is 256
// + 512 = 768, and names() answers true for both.
constexpr std::array set_statuses = {
    mode_status{ends_of(mode_end::done), "saved, or nothing to do"},
    mode_status{ends_of(mode_end::would_change), "with -n --exit-code: something would change"},
    mode_status{ends_of(mode_end::wrong_argument, mode_end::refused),
                "a wrong argument or option, a PROGRAM that matches no\n"
                "program file, a level or comment it cannot take, or\n"
                "records no save can take: nothing written"},
    no_run_directory,
    mode_status{ends_of(mode_end::failed),
                "the failed save's or the output's (the records saved\n"
                "named)"},
};
// Status 1 has two meanings here, a dry run that would change something and a record changed
// before its write, so both ends stand on one line. A line for each would give the table two rows
// labelled "1".
constexpr std::array apply_statuses = {
    mode_status{ends_of(mode_end::done), "saved, or nothing to do"},
    mode_status{ends_of(mode_end::would_change, mode_end::changed_meanwhile),
                "with -n --exit-code: something would change; a record\n"
                "changed between the check and its write (not written)"},
    mode_status{ends_of(mode_end::wrong_argument, mode_end::refused),
                "a wrong argument or option, or bad rows or records no\n"
                "save or removal can take: nothing written"},
    no_run_directory,
    mode_status{ends_of(mode_end::failed),
                "FILE's (it cannot be read), the failed save's or the\n"
                "output's (the records saved named)"},
};
// Keeps the same ends as apply_statuses; only the wording differs, as records are removed and not
// written.
constexpr std::array remove_statuses = {
    mode_status{ends_of(mode_end::done), "removed, or nothing to do"},
    mode_status{ends_of(mode_end::would_change, mode_end::changed_meanwhile),
                "with -n --exit-code: something would change; a record\n"
                "changed between the check and its removal (not removed)"},
    mode_status{ends_of(mode_end::wrong_argument, mode_end::refused),
                "a wrong argument or option, a PROGRAM that matches no\n"
                "program file, or records no removal can take: nothing\n"
                "removed"},
    no_run_directory,
    mode_status{ends_of(mode_end::failed),
                "the failed removal's or the output's (the records\n"
                "removed named)"},
};
// There is no would_change, because --edit takes no dry run; editor_failed appears in this table
// alone.
constexpr std::array in_editor_statuses = {
    mode_status{ends_of(mode_end::done), "saved, or nothing to save"},
    mode_status{ends_of(mode_end::editor_failed, mode_end::changed_meanwhile),
                "the editor failed, or a record changed meanwhile (not\n"
                "saved over)"},
    mode_status{ends_of(mode_end::wrong_argument, mode_end::refused),
                "a wrong argument or option, a PROGRAM that matches no\n"
                "program file, or an exit with bad rows"},
    no_run_directory,
    mode_status{ends_of(mode_end::failed), "a failed read or save, or the output's"},
};
// Shared by help, version and completion words. None of them enters the run directory, so
// no_run_directory is left out.
constexpr std::array help_statuses = {
    mode_status{ends_of(mode_end::done), "done"},
    mode_status{ends_of(mode_end::wrong_argument), "a wrong argument or option"},
    mode_status{ends_of(mode_end::failed), "the output's, when it cannot be written"},
};

// Every status line names ends of one label, as the man page's table heads its rows.
template <std::size_t n>
constexpr bool of_one_label(const std::array<mode_status, n>& statuses) {
  // Compares the label of each end whose bit is set with the line's own label, which is that of
  // its lowest set bit. A line with done and refused would fail, as "0" is not "2"; one with
  // wrong_argument and refused passes, both being "2".
  for (const mode_status& status : statuses) {
    for (unsigned end = 0; end < 32; ++end) {
      if ((status.ends & (1U << end)) != 0 &&
          mode_status::label_of(static_cast<mode_end>(end)) != status.label())
        return false;
    }
  }
  return true;
}
// Checked while compiling, so a line that mixes statuses never builds. A new status array has to
// be added here by hand to be covered.
static_assert(of_one_label(screen_statuses) && of_one_label(list_statuses) &&
              of_one_label(check_statuses) && of_one_label(set_statuses) &&
              of_one_label(apply_statuses) && of_one_label(remove_statuses) &&
              of_one_label(in_editor_statuses) && of_one_label(help_statuses));

// The formats of the modes that write a check or a diff; csv belongs to --list alone.
constexpr unsigned text_or_json = text_format | json_format;

// Not const, because set_screen_run fills in the run functions of the screen modes at start. The
// first row must stay the walk mode, which mode_of falls back to. The size is written out: with a
// row fewer than the number says, the last entry would be a default one with mode usage_error and
// no run function. The fields of a row must follow the order of their declaration in mode_entry.
std::array<mode_entry, 11> modes = {{
    {.mode = run_mode::walk,
     .usage = "[-C DIR] [PROGRAM...]",
     .help = "offer only these programs: names or wildcards (* and ?), any\n"
             "case (each must match some program file)",
     .brief = "the editor, offering only these programs (or wildcards)",
     .operands = operand_kind::programs,
     .enters_run_directory = true,
     .policy = output_policy::screen,
     .statuses = screen_statuses},
    {.mode = run_mode::list,
     .option = "--list",
     .usage = "--list [--format=F] [-C DIR] [PROGRAM...]",
     .help = "every program's level, comment, record and status; reads only",
     .brief = "every program's level, comment, record and status",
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
     .brief = "which records are broken; status 1 when one is",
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
     .brief = "PROGRAM LEVEL [COMMENT]: save the record of every match",
     .operands = operand_kind::set,
     .formats = text_or_json,
     .enters_run_directory = true,
     .policy = output_policy::batch,
     .output = "the diff",
     .run = run_set_mode,
     .statuses = set_statuses},
    {.mode = run_mode::apply,
     .option = "--apply",
     .argument = "FILE",
     .usage = "--apply FILE [-n] [--diff] [--format=F] [-C DIR]",
     .help = "save the rows of FILE (- for standard input): the CSV or JSON\n"
             "--list writes, or the JSON lines of --diff; an empty level or no\n"
             "comment keeps the stored one; every row is checked before\n"
             "anything is written",
     .brief = "save the rows of FILE (CSV or JSON, as --list writes)",
     .formats = text_or_json,
     .enters_run_directory = true,
     .policy = output_policy::batch,
     .output = "the diff",
     .run = run_apply_mode,
     .statuses = apply_statuses},
    {.mode = run_mode::remove,
     .option = "--remove",
     .usage = "--remove [-n] [--diff] [--format=F] [-C DIR] PROGRAM...",
     .help = "remove the records of the programs named (names or\n"
             "wildcards), or with --orphans those no program file uses; a\n"
             "record shared by programs only when all are named; every\n"
             "record checked before the first removal",
     .brief = "remove the records of the programs named (or --orphans)",
     .operands = operand_kind::programs,
     .formats = text_or_json,
     .enters_run_directory = true,
     .policy = output_policy::batch,
     .output = "the diff",
     .run = run_remove_mode,
     .statuses = remove_statuses},
    {.mode = run_mode::browse,
     .option = "--browse",
     .usage = "--browse [-C DIR] [PROGRAM...]",
     .help = "every program on one screen: move, search (/), filter (\\),\n"
             "sort (s), mark (Space) and edit (Enter); ? shows the keys",
     .brief = "every program on one screen, to search, mark and edit",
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
     .brief = "the list in $VISUAL or $EDITOR, saved as --apply saves",
     .operands = operand_kind::programs,
     .enters_run_directory = true,
     .policy = output_policy::batch_after_editor,
     .output = "the diff",
     .run = run_list_in_editor_mode,
     .statuses = in_editor_statuses},
    {.mode = run_mode::help,
     .option = "--help",
     .short_option = 'h',
     .usage = "--help | --version",
     .help = "this help (-h: the short form)",
     .brief = "this short help; --help the whole of it",
     .output = "the help",
     .run = run_help,
     .statuses = help_statuses},
    {.mode = run_mode::version,
     .option = "--version",
     .short_option = 'V',
     .help = "the version, copyright and licence",
     .brief = "the version, copyright and licence",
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

// The fields go by position: name, short option, argument, help, brief. An empty argument means
// the option takes no value, and it also decides whether the completion puts "=" after the name.
const std::array<option_entry, 8> options = {{
    {"--directory", 'C', "DIR", "the run directory, over OTHERRUN, in every mode",
     "the run directory, over OTHERRUN"},
    {"--format", 0, "F",
     "of --list: text (default, aligned), csv (LF line ends) or\n"
     "json; of --check, --diff and --dry-run: text or json",
     "text, csv or json"},
    {"--dry-run", 'n', "", "with --set, --apply or --remove: write nothing, say what would\nchange",
     "write nothing, say what would change"},
    {"--diff", 0, "",
     "with --set, --apply or --remove: a line per changed record,\n"
     "PROGRAM RECORD: level OLD -> NEW, comment \"OLD\" -> \"NEW\" (none\n"
     "for no record); with --format=json {program, record, before,\n"
     "after}",
     "a line for each record changed"},
    {"--exit-code", 0, "",
     "with --dry-run: status 1 when something would change, 0 when\n"
     "nothing would (an error keeps its own status)",
     "with -n: status 1 when something would change"},
    {"--orphans", 0, "", "with --remove: the records no program file uses",
     "with --remove: the records no program uses"},
    {"--quiet", 0, "", "with --check: only problems, no notes", "with --check: no notes"},
    {"--", 0, "", "ends the options (for a comment that starts with -)", "ends the options"},
}};

// Each name brings its own leading space, so the result can be appended straight to a mode's name:
// text_or_json gives " text json", and no format gives an empty string.
std::string format_names(unsigned formats) {
  std::string names;
  // The order of this list, not the bit values, is the order in which the names come out.
  for (const auto& [bit, name] : {std::pair{text_format, "text"}, std::pair{csv_format, "csv"},
                                  std::pair{json_format, "json"}}) {
    if ((formats & bit) != 0) names += std::string(" ") + name;
  }
  return names;
}

}  // namespace

// A view of the table itself, not a copy, so a run function set later by set_screen_run is seen
// through it too.
std::span<const mode_entry> mode_table() { return modes; }

void set_screen_run(run_mode mode, mode_function run) {
  for (mode_entry& entry : modes) {
    // The policy is tested as well as the mode, so a call for a mode without a screen changes
    // nothing and its own run function stays.
    if (entry.mode == mode && entry.policy == output_policy::screen) entry.run = run;
  }
}

bool row_names(const mode_entry& mode, mode_end end) {
  // No row lists unforeseen, since any mode can end that way; it has to be let through here, or
  // the assert in with_output_checked would stop on it.
  return end == mode_end::unforeseen ||
         std::ranges::any_of(mode.statuses, [&](const mode_status& s) { return s.names(end); });
}

mode_outcome with_output_checked(const mode_entry& mode, mode_outcome outcome, std::FILE* out) {
  // An end the row does not name would be a status --help and the man page do not give.
  assert(row_names(mode, outcome.end));
  // Modes whose row names no output, such as those with a screen, are left as they ended: nothing
  // is flushed or checked for them.
  if (mode.output.empty()) return outcome;
  // The unsaid form matters for a batch that stopped on a failed diff line: if it already returned
  // that failure from flush_output, its own outcome stands and the message is not given twice.
  mode_outcome written = flush_output_unsaid(out, mode.output);
  if (written.done()) return outcome;
  // The mode's own lines come first, so the records it names as saved are not lost. An outcome
  // with the message "A" becomes "A", then "writing the diff: REASON" on the next line. The end
  // and number are those of the failed write, even where the mode itself ended with status 1 or 2.
  if (!outcome.message.empty()) written.message = outcome.message + "\n" + written.message;
  // The outcome from the flush is a fresh one with signal 0; without this copy, a mode stopped by
  // INT, TERM or HUP would end by an exit status instead of its signal.
  written.signal_number = outcome.signal_number;
  return written;
}
std::span<const option_entry> option_table() { return options; }

// Returns a reference into the table, so the caller sees the run function set at start.
const mode_entry& mode_of(run_mode mode) {
  for (const mode_entry& entry : modes) {
    if (entry.mode == mode) return entry;
  }
  // A mode without a row, such as usage_error, gets the first row, the walk mode, rather than an
  // invalid reference.
  return modes.front();
}

std::string completion_words() {
  std::string words;
  for (const mode_entry& mode : modes) {
    // The walk mode has no option to offer, so an empty name is skipped along with the hidden
    // rows.
    if (mode.hidden || mode.option.empty()) continue;
    // The "=" tells the completion that a value follows: --apply, which takes FILE, gives "option
    // --apply=", while --list gives "option --list". Short options, added below, never carry it.
    words += "option " + std::string(mode.option) + (mode.argument.empty() ? "" : "=") + "\n";
    if (mode.short_option != 0) words += std::string("option -") + mode.short_option + "\n";
    // Modes without a choice of format get no such line; --list gives "formats --list text csv
    // json", and --check "formats --check text json".
    if (mode.formats != no_format)
      words += "formats " + std::string(mode.option) + format_names(mode.formats) + "\n";
  }
  // These options come after all the modes and are not tied to one, so the lines do not say which
  // mode an option goes with.
  for (const option_entry& option : options) {
    words += "option " + std::string(option.name) + (option.argument.empty() ? "" : "=") + "\n";
    if (option.short_option != 0) words += std::string("option -") + option.short_option + "\n";
  }
  // A single line holds all the levels, both ends of the range included. Its bounds are the
  // constants of the records code, so a changed range reaches the completion by itself.
  words += "levels";
  for (int level = lowest_level; level <= highest_level; ++level)
    words += " " + std::to_string(level);
  // The levels line is ended here, after the loop, so the text ends with a line end like every
  // line before it.
  return words + "\n";
}

}  // namespace quintavo
