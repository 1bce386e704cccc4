// Wiring only: arguments, the terminal, the editor, and the outcome as output and status.
#include <clocale>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "browse/edit_list.h"
#include "cli/apply.h"
#include "cli/check.h"
#include "cli/command_line.h"
#include "cli/list.h"
#include "cli/named.h"
#include "cli/run_directory.h"
#include "cli/set.h"
#include "editor/editor.h"
#include "platform/broken_pipe.h"
#include "platform/io_error.h"
#include "platform/signals.h"
#include "platform/temp_file.h"
#include "screen/fatal.h"
#include "screen/kit.h"
#include "terminal/ncurses_terminal.h"

#ifndef QUINTAVO_VERSION
#define QUINTAVO_VERSION "unknown"
#endif

namespace {

void print_help() {
  std::fputs(quintavo::synopsis, stdout);
  std::fputs(
      "\n"
      "Edits the access records (NAME.QTV: the user level and a comment) of the program\n"
      "files (*.EXE, *.COM, *.BAT) in the run directory, one file after the other.\n"
      "\n"
      "  PROGRAM...      offer only these programs: names or wildcards (* and ?), any\n"
      "                  case (each must match some program file)\n"
      "  -C, --directory=DIR\n"
      "                  the run directory, over OTHERRUN, in every mode\n"
      "  --list          every program's level, comment, record and status; reads only\n"
      "  --check         which records are broken, a line each (PROGRAM: RECORD: what),\n"
      "                  or JSON with --format=json; reads only\n"
      "  --edit          the list in $VISUAL or $EDITOR (else editor, else vi) as the\n"
      "                  CSV --list writes; checked as --apply checks a file, and a\n"
      "                  record changed by another meanwhile is not saved over\n"
      "  --format=F      of --list: text (default, aligned), csv (LF line ends) or\n"
      "                  json; of --check, --diff and --dry-run: text or json\n"
      "  --set PROGRAM LEVEL [COMMENT]\n"
      "                  save the record of every program PROGRAM matches (a name or\n"
      "                  wildcards): LEVEL 0 to 10, COMMENT up to 60 CP437 characters\n"
      "                  (without it the stored comment stays)\n"
      "  --apply FILE    save the rows of FILE (- for standard input), the CSV or JSON\n"
      "                  --list writes; an empty level or no comment keeps the stored\n"
      "                  one; every row is checked before anything is written\n"
      "  -n, --dry-run   with --set or --apply: write nothing, say what would change\n"
      "  --diff          with --set or --apply: a line per changed record, PROGRAM\n"
      "                  RECORD: level OLD -> NEW, comment \"OLD\" -> \"NEW\" (none for a\n"
      "                  new record); with --format=json {program, record, before,\n"
      "                  after}\n"
      "  -h, --help      this help\n"
      "  -V, --version   the version\n"
      "  --              ends the options (for a comment that starts with -)\n"
      "A record that holds the values asked for already is not written, nor said.\n"
      "\n"
      "Examples:\n"
      "  quintavo 'DOOR*.EXE' menu.com\n"
      "  quintavo --list --format=json | jq -r '.[] | select(.level == 1) | .program'\n"
      "  quintavo --set --diff -- 'DOOR*.EXE' 5 'doors: level 5 and up'\n"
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
      "              --list after the other rows); --apply: bad rows, nothing written\n"
      "  3, 5, ...   the run directory cannot be entered (3) or read (5)\n"
      "  NNN         fatal error   the first      -            the failed save (the\n"
      "              NNN           failed record               ones before it named)\n"
      "  255         Ctrl-C\n"
      "NNN is the DOS error number: 2 file not found, 5 access denied, 101 disk full,\n"
      "106 a level line that is no number, 150 read-only file system, ...\n"
      "Notes of --check (a record shared by programs, one without a program) are not\n"
      "problems.\n"
      "Bash completion: quintavo.bash (installed in bash-completion's directory).\n"
      "See quintavo(1).\n",
      stdout);
}

// TERM's value as the message names it; made visible, since anyone may have set it.
std::string terminal_type_problem(const quintavo::unknown_terminal_type& e) {
  if (!e.term()) return "TERM is not set";
  if (e.term()->empty()) return "TERM is empty";
  return "unknown terminal type '" + quintavo::make_visible(*e.term(), quintavo::locale_is_utf8()) +
         "' (TERM)";
}

void print(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
}

int report(const quintavo::mode_outcome& outcome) {
  const std::string& text = outcome.message;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::fprintf(stderr, "quintavo: %.*s\n", static_cast<int>(end - start), text.data() + start);
    start = end + 1;
  }
  return outcome.status;
}

quintavo::change_style change_style_of(const quintavo::command_line& command) {
  return {command.dry_run, command.diff, command.format, quintavo::locale_is_utf8()};
}

quintavo::mode_outcome run_without_screen(const quintavo::command_line& command) {
  const std::string run_directory = quintavo::chosen_run_directory(command.directory);
  const auto& o = command.operands;
  switch (command.mode) {
    case quintavo::run_mode::list:
      return quintavo::run_list(run_directory, command.format, quintavo::name_programs(o), stdout);
    case quintavo::run_mode::set:
      quintavo::ignore_broken_pipe();
      return quintavo::run_set(run_directory,
                               {o[0], o[1], o.size() > 2 ? std::optional(o[2]) : std::nullopt},
                               change_style_of(command), stdout);
    case quintavo::run_mode::apply:
      quintavo::ignore_broken_pipe();
      return quintavo::run_apply(run_directory, command.apply_file, change_style_of(command),
                                 stdout);
    case quintavo::run_mode::check:
      return quintavo::run_check(run_directory, command.format, quintavo::name_programs(o), stdout);
    case quintavo::run_mode::list_in_editor:
      return quintavo::run_edit_list(run_directory, quintavo::name_programs(o),
                                     quintavo::locale_is_utf8(), stdout, stderr);
    default: break;
  }
  return {2, "no such mode"};
}

}  // namespace

int main(int argc, char** argv) {
  // Once, for every path: glyphs only where the locale is UTF-8, typed bytes in its encoding.
  std::setlocale(LC_ALL, "");
  const quintavo::command_line command = quintavo::parse_command_line(argc, argv);
  quintavo::named_programs named;
  switch (command.mode) {
    case quintavo::run_mode::help:
      print_help();
      return report(quintavo::flush_output(stdout, "the help"));
    case quintavo::run_mode::version:
      std::fputs("quintavo " QUINTAVO_VERSION "\n", stdout);
      return report(quintavo::flush_output(stdout, "the version"));
    case quintavo::run_mode::usage_error:
      if (command.wrong_option) {
        std::fprintf(stderr, "quintavo: %s\n%s", command.problem.c_str(), quintavo::try_help_line);
      } else {
        std::fprintf(stderr, "quintavo: %s (see quintavo --help)\n", command.problem.c_str());
      }
      return 2;
    case quintavo::run_mode::list:
    case quintavo::run_mode::check:
    case quintavo::run_mode::list_in_editor:
    case quintavo::run_mode::set:
    case quintavo::run_mode::apply: try { return report(run_without_screen(command));
      } catch (const std::exception& e) {
        std::fprintf(stderr, "quintavo: %s\n", e.what());
        return 1;
      }
    case quintavo::run_mode::edit:
      if (command.operands.empty()) break;
      named = quintavo::name_programs(command.operands);
      try {
        if (const auto outcome = quintavo::check_named_programs(
                quintavo::chosen_run_directory(command.directory), named);
            outcome.status != 0)
          return report(outcome);
      } catch (const quintavo::io_error& e) {
        // As the editor itself would end on it, without a screen to leave first.
        print(quintavo::runtime_error_line(e.number(), e.place()));
        return e.number();
      }
      break;
  }

  std::unique_ptr<quintavo::ncurses_terminal> term;
  try {
    term = quintavo::ncurses_terminal::open(
        {quintavo::fatal_signals(), quintavo::temp_file_remove_live, quintavo::end_by_signal});
  } catch (const quintavo::terminal_too_small& e) {
    std::fprintf(stderr, "quintavo: %s\n", e.what());
    return 1;
  } catch (const quintavo::unknown_terminal_type& e) {
    std::fprintf(stderr, "quintavo: cannot open the terminal: %s\n",
                 terminal_type_problem(e).c_str());
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quintavo: cannot open the terminal: %s\n", e.what());
    return 1;
  }

  try {
    quintavo::kit k(*term);
    quintavo::editor_state state;
    state.named_directory = command.directory;
    state.only = std::move(named.masks);
    quintavo::run_editor(k, state);
    // Everything above the cursor stays on the terminal; the shell goes on at the cursor.
    term->shutdown_leaving(k.grid(), k.cursor_row() - 1);
    return 0;
  } catch (const quintavo::io_error& e) {
    term->shutdown();
    print(quintavo::runtime_error_line(e.number(), e.place()));
    return e.number();
  } catch (const quintavo::ctrl_break&) {
    term->shutdown();
    print("^C\n");
    return 255;
  } catch (const quintavo::screen_kit_error& e) {
    term->shutdown();
    print(std::string(quintavo::screen_kit_error_prefix) + e.what() + "\n");
    return 0;
  } catch (const quintavo::terminated_by_signal& s) {
    term->shutdown();
    term.reset();
    quintavo::end_by_signal(s.signal_number);
  } catch (const std::exception& e) {
    term->shutdown();
    std::fprintf(stderr, "quintavo: %s\n", e.what());
    return 1;
  }
}
