// SPDX-License-Identifier: GPL-3.0-or-later
// Wiring only: arguments, the terminal, the editor, and the outcome as output and status.
#include <clocale>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "browse/browse.h"
#include "cli/command_line.h"
#include "cli/modes.h"
#include "cli/named.h"
#include "editor/editor.h"
#include "platform/broken_pipe.h"
#include "platform/io_error.h"
#include "platform/run_notes.h"
#include "platform/said_lines.h"
#include "platform/signals.h"
#include "platform/temp_file.h"
#include "records/program_files.h"
#include "screen/fatal.h"
#include "screen/kit.h"
#include "terminal/ncurses_terminal.h"

namespace {

// TERM's value as the message names it; made visible, since anyone may have set it.
std::string terminal_type_problem(const quintavo::unknown_terminal_type& e) {
  if (!e.term()) return "TERM is not set";
  if (e.term()->empty()) return "TERM is empty";
  return "unknown terminal type '" +
         quintavo::make_terminal_safe(*e.term(), quintavo::locale_is_utf8()) + "' (TERM)";
}

void print(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
}

// A note of the run (a lock waited for, a log not kept), said once.
void say_note(std::string_view text) { quintavo::say_lines(stderr, text); }

// The editor's notes, after its closing lines.
void say_kept_notes() {
  for (const std::string& note : quintavo::take_kept_notes()) say_note(note);
}

// A mode's outcome as its lines on standard error and its exit status, or its end by a signal.
int report(const quintavo::mode_outcome& outcome) {
  quintavo::say_lines(stderr, outcome.message);
  if (outcome.signal_number != 0) quintavo::end_by_signal(outcome.signal_number);
  return outcome.status();
}

// A mode as its row in the table says: the run directory, the policy of its output, its run
// function, and its output checked once it has run.
int run_mode_of_table(const quintavo::mode_entry& mode, const quintavo::command_line& command) {
  if (mode.policy == quintavo::output_policy::screen) {
    const std::string run_directory = quintavo::configured_run_directory(command.directory);
    return report(
        quintavo::with_output_checked(mode, mode.run(command, run_directory, stdout), stdout));
  }
  if (mode.policy == quintavo::output_policy::batch) quintavo::ignore_broken_pipe();
  quintavo::set_run_note_sink(say_note);
  try {
    const std::string run_directory = quintavo::configured_run_directory(command.directory);
    return report(
        quintavo::with_output_checked(mode, mode.run(command, run_directory, stdout), stdout));
  } catch (const std::exception& e) {
    quintavo::say_lines(stderr, e.what());
    return quintavo::mode_outcome{.end = quintavo::mode_end::unforeseen}.status();
  }
}

// The terminal, or nullptr with the reason said on standard error.
std::unique_ptr<quintavo::ncurses_terminal> open_terminal() {
  try {
    return quintavo::ncurses_terminal::open({.numbers = quintavo::fatal_signals(),
                                             .first = quintavo::temp_file_remove_live,
                                             .end = quintavo::end_by_signal,
                                             .push = quintavo::push_signal_handler,
                                             .push_always = quintavo::push_signal_handler_always,
                                             .pop = quintavo::pop_signal_handler,
                                             .note_stop = quintavo::note_stop_signal,
                                             .stop_pending = quintavo::pending_stop_signal,
                                             .forget_stop = quintavo::forget_stop_signal});
  } catch (const quintavo::terminal_too_small& e) {
    quintavo::say_lines(stderr, e.what());
    return nullptr;
  } catch (const quintavo::unknown_terminal_type& e) {
    quintavo::say_lines(stderr, "cannot open the terminal: " + terminal_type_problem(e));
    return nullptr;
  } catch (const std::exception& e) {
    quintavo::say_lines(stderr, std::string("cannot open the terminal: ") + e.what());
    return nullptr;
  }
}

// The walk and the browse screen: the programs named are checked before the screen starts.
quintavo::mode_outcome run_on_screen(const quintavo::command_line& command,
                                     const std::string& run_directory) {
  using quintavo::mode_end;
  quintavo::named_programs named;
  if (!command.operands.empty()) {
    named = quintavo::name_programs(command.operands);
    try {
      if (auto outcome = quintavo::check_named_programs(run_directory, named); !outcome.done())
        return outcome;
    } catch (const quintavo::io_error& e) {
      // As the editor itself would end on it, without a screen to leave first.
      print(quintavo::runtime_error_line(e.number(), e.place()));
      return quintavo::run_directory_failed_with(e.number());
    }
  }

  std::unique_ptr<quintavo::ncurses_terminal> term = open_terminal();
  if (!term) return {.end = mode_end::no_terminal};

  try {
    quintavo::kit k(*term);
    if (command.mode == quintavo::run_mode::browse) {
      quintavo::run_browse(k, {command.directory, std::move(named.masks)});
      term->shutdown();
      say_kept_notes();
      return {};
    }
    quintavo::editor_state state;
    state.named_directory = command.directory;
    state.only = std::move(named.masks);
    quintavo::run_editor(k, state);
    // Everything above the cursor stays on the terminal; the shell goes on at the cursor.
    term->shutdown_leaving(k.grid(), k.cursor_row() - 1);
    say_kept_notes();
    return {};
  } catch (const quintavo::io_error& e) {
    term->shutdown();
    print(quintavo::runtime_error_line(e.number(), e.place()));
    say_kept_notes();
    return quintavo::failed_with(e.number());
  } catch (const quintavo::ctrl_break&) {
    term->shutdown();
    print("^C\n");
    say_kept_notes();
    return {.end = mode_end::ctrl_break};
  } catch (const quintavo::screen_kit_error& e) {
    term->shutdown();
    print(std::string(quintavo::screen_kit_error_prefix) + e.what() + "\n");
    say_kept_notes();
    return {};
  } catch (const quintavo::terminated_by_signal& s) {
    term->shutdown();
    term.reset();
    say_kept_notes();
    quintavo::end_by_signal(s.signal_number);
  } catch (const std::exception& e) {
    term->shutdown();
    quintavo::say_lines(stderr, e.what());
    say_kept_notes();
    return {.end = mode_end::unforeseen};
  }
}

// The run function the table keeps for both modes with a screen; what they print is their own.
quintavo::mode_outcome run_screen_mode(const quintavo::command_line& command,
                                       const std::string& run_directory, std::FILE*) {
  return run_on_screen(command, run_directory);
}

}  // namespace

int main(int argc, char** argv) {
  // Once, for every path: glyphs only where the locale is UTF-8, typed bytes in its encoding.
  std::setlocale(LC_ALL, "");
  const quintavo::command_line command = quintavo::parse_command_line(argc, argv);
  if (command.mode == quintavo::run_mode::usage_error) {
    if (command.wrong_option) {
      quintavo::say_lines(stderr, command.problem);
      std::fputs(quintavo::try_help_line, stderr);
    } else {
      quintavo::say_lines(stderr, command.problem + " (see quintavo --help)");
    }
    return quintavo::mode_outcome{.end = quintavo::mode_end::wrong_argument}.status();
  }
  quintavo::set_screen_run(quintavo::run_mode::walk, run_screen_mode);
  quintavo::set_screen_run(quintavo::run_mode::browse, run_screen_mode);
  return run_mode_of_table(quintavo::mode_of(command.mode), command);
}
