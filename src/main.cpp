// Wiring only: arguments, the terminal, the editor, and the outcome as output and status.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "editor/editor.h"
#include "platform/io_error.h"
#include "screen/fatal.h"
#include "screen/kit.h"
#include "screen/terminal_ncurses.h"

#ifndef QUINTAVO_VERSION
#define QUINTAVO_VERSION "unknown"
#endif

namespace {

constexpr const char* usage_line = "usage: quintavo [--help | --version]\n";

void print_help() {
  std::fputs(
      "usage: quintavo [--help | --version]\n"
      "\n"
      "Edits the access records (NAME.QTV: the user level and a comment) of the program\n"
      "files (*.EXE, *.COM, *.BAT) in the run directory, one file after the other.\n"
      "\n"
      "Environment:\n"
      "  OTHERRUN   the run directory (default \\sp\\otherrun)\n"
      "\n"
      "Keys at the prompt: Enter accepts and saves, Backspace changes again, Esc quits.\n"
      "See quintavo(1).\n",
      stdout);
}

void print(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
      print_help();
      return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
      std::fputs("quintavo " QUINTAVO_VERSION "\n", stdout);
      return 0;
    }
    std::fputs(usage_line, stderr);
    return 2;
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
