// Wiring only: arguments, the terminal, the editor, and the outcome as output and status.
#include <clocale>
#include <csignal>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "audit/command_line.h"
#include "audit/list.h"
#include "audit/named.h"
#include "audit/set.h"
#include "editor/editor.h"
#include "platform/io_error.h"
#include "screen/fatal.h"
#include "screen/kit.h"
#include "screen/terminal_ncurses.h"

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
      "  PROGRAM...     offer only these programs: names or wildcards (* and ?), any case\n"
      "  --list         print every program's level, comment, record and status; reads only\n"
      "  --format=F     of the list: text (default, aligned), csv (LF line ends) or json\n"
      "  --set PROGRAM LEVEL [COMMENT]\n"
      "                 save one record: LEVEL 0 to 10, COMMENT up to 60 CP437 characters\n"
      "                 (without it the stored comment stays)\n"
      "  --             ends the options (for a comment that starts with -)\n"
      "\n"
      "Examples:\n"
      "  quintavo 'DOOR*.EXE' menu.com\n"
      "  quintavo --list --format=json | jq -r '.[] | select(.level == 1) | .program'\n"
      "  quintavo --set -- BACKUP.EXE 5 'nightly backup'\n"
      "\n"
      "Environment:\n"
      "  OTHERRUN   the run directory (default \\sp\\otherrun)\n"
      "  NO_COLOR   no colours, on the screen and in the list\n"
      "\n"
      "Keys at the prompt: Enter accepts and saves, Backspace changes again, Esc quits.\n"
      "A record that another program changed since it was shown is shown again, never\n"
      "saved over; every change goes to the system log (syslog, LOG_AUTHPRIV).\n"
      "Exit status of --list: 0, or the first failed record's error number (106 ...);\n"
      "of --set: 0, 2 for bad usage, or the error number of a failed save. See quintavo(1).\n",
      stdout);
}

void print(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
}

int report(const quintavo::mode_outcome& outcome) {
  if (!outcome.message.empty()) std::fprintf(stderr, "quintavo: %s\n", outcome.message.c_str());
  return outcome.status;
}

}  // namespace

int main(int argc, char** argv) {
  const quintavo::command_line command = quintavo::parse_command_line(argc, argv);
  quintavo::named_programs named;
  switch (command.mode) {
    case quintavo::run_mode::help: print_help(); return 0;
    case quintavo::run_mode::version:
      std::fputs("quintavo " QUINTAVO_VERSION "\n", stdout);
      return 0;
    case quintavo::run_mode::usage_error:
      if (command.problem.empty()) {
        std::fputs(quintavo::usage_line, stderr);
      } else {
        std::fprintf(stderr, "quintavo: %s (see quintavo --help)\n", command.problem.c_str());
      }
      return 2;
    case quintavo::run_mode::list:
    case quintavo::run_mode::set:
      std::setlocale(LC_ALL, "");  // glyphs only where the locale is UTF-8
      try {
        const auto& o = command.operands;
        return report(command.mode == quintavo::run_mode::list
                          ? quintavo::run_list(command.format, quintavo::name_programs(o), stdout)
                          : quintavo::run_set(
                                {o[0], o[1], o.size() > 2 ? std::optional(o[2]) : std::nullopt}));
      } catch (const std::exception& e) {
        std::fprintf(stderr, "quintavo: %s\n", e.what());
        return 1;
      }
    case quintavo::run_mode::edit:
      if (command.operands.empty()) break;
      std::setlocale(LC_ALL, "");
      named = quintavo::name_programs(command.operands);
      try {
        if (const auto outcome = quintavo::check_named_programs(named); outcome.status != 0)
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
    term = quintavo::ncurses_terminal::open();
  } catch (const quintavo::terminal_too_small& e) {
    std::fprintf(stderr, "quintavo: %s\n", e.what());
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quintavo: cannot open the terminal: %s\n", e.what());
    return 1;
  }

  try {
    quintavo::kit k(*term);
    quintavo::editor_state state;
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
    std::signal(s.signal_number, SIG_DFL);
    std::raise(s.signal_number);
    return 128 + s.signal_number;
  } catch (const std::exception& e) {
    term->shutdown();
    std::fprintf(stderr, "quintavo: %s\n", e.what());
    return 1;
  }
}
