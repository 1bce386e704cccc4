// SPDX-License-Identifier: GPL-3.0-or-later
// Drives the ncurses backend for the end-to-end test: draws a known screen, echoes every
// key and mouse event it reads on row 20, and leaves on 'q' showing rows 1-3.
// Arguments: "crash" aborts on 'q' instead, to exercise the crash handler.
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "platform/signals.h"
#include "screen/cells.h"
#include "screen/fatal.h"
#include "terminal/ncurses_terminal.h"

namespace {

using namespace quintavo;

// Paints fixed cells once, then loops in main: show the screen, wait for one event, turn it into
// text with describe and write that into the same cells, so the next show makes it visible to the
// test. The loop ends by a break on 'q', by ctrl_break or by terminated_by_signal, and each of
// these paths shuts down or destroys the terminal object before it prints or raises anything.
void draw(screen& s) {
  clear_to_console(s);
  put_console_text(s, 1, 1, "console line");
  put_text(s, 1, 2, 0x1E, "yellow on blue");
  put_text(s, 20, 2, 0x4F, "white on red");
  put_text(s, 40, 2, 0x0C, "light red on black");
  draw_titled_box(s, 10, 4, 50, 9, 0x4F, 0x4E, 0x1F, 2, " Demo ");
  put_text(s, 12, 6, 0x1F, "inside the box");
  // Every VGA colour as a foreground on black and as a background with black text.
  // (Set directly: put_text takes attribute 0 as "keep".)
  for (int colour = 0; colour < 16; ++colour) {
    s.at(1 + colour, 11) = {'#', static_cast<std::uint8_t>(colour), false};
    // The background sits in the high four bits: colour 7 gives 0x70, colour 15 gives 0xF0.
    s.at(1 + colour, 12) = {' ', static_cast<std::uint8_t>(colour << 4), false};
  }
  // Byte values outside printable ASCII, to show how such cells reach the terminal.
  put_text(s, 1, 14, 0x07, "\x01\x02\x03\x18\x19\x1A\x1B\x7F\xB0\xDB\xDC\xDF\xE1\xE3\xFB");
}

std::string describe(const input_event& e) {
  switch (e.type) {
    case input_event::kind::key: return "key " + std::to_string(e.key);
    case input_event::kind::mouse_press:
      return "press " + std::to_string(e.column) + " " + std::to_string(e.row);
    case input_event::kind::mouse_release:
      return "release " + std::to_string(e.column) + " " + std::to_string(e.row);
    case input_event::kind::mouse_move:
      return "move " + std::to_string(e.column) + " " + std::to_string(e.row);
    case input_event::kind::other_button_press:
      return "other button " + std::to_string(e.column) + " " + std::to_string(e.row);
    case input_event::kind::wheel:
      return "wheel " + std::to_string(e.key) + " " + std::to_string(e.column) + " " +
             std::to_string(e.row);
    case input_event::kind::paste: {
      std::string out = "paste " + std::to_string(e.text.size()) + " [";
      for (const char c : e.text) {
        const auto byte = static_cast<unsigned char>(c);
        // The cast matters where char is signed: byte 0x82 must print as 130, not -126. The text
        // "a\x82" becomes "paste 2 [a<130>]"; the size counts the original bytes.
        out += byte >= 32 && byte < 127 ? std::string(1, c) : "<" + std::to_string(byte) + ">";
      }
      return out + "]" + (e.cut ? " cut" : "");
    }
    case input_event::kind::refused: return "refused";
    case input_event::kind::resize:
      return "resize " + std::to_string(e.column) + " " + std::to_string(e.row);
  }
  return "?";
}

}  // namespace

int main(int argc, char** argv) {
  const bool crash = argc > 1 && std::strcmp(argv[1], "crash") == 0;
  std::unique_ptr<ncurses_terminal> term;
  try {
    // Has to precede open, since ncurses takes the character encoding from the locale in force.
    std::setlocale(LC_ALL, "");  // as the editor's main does
    term = ncurses_terminal::open({fatal_signals(), nullptr, end_by_signal, push_signal_handler,
                                   push_signal_handler_always, pop_signal_handler});
  } catch (const std::exception& e) {
    std::fprintf(stderr, "terminal_demo: %s\n", e.what());
    return 1;
  }
  screen s(term->rows());
  draw(s);
  put_console_text(s, 1, 18, term->has_colour() ? "colour" : "monochrome");
  int count = 0;
  try {
    for (;;) {
      term->show(s);
      term->place_cursor(5, 20);
      const input_event e = term->next_event();
      // The number tells equal events apart: pressing a twice shows "1: key 97", then "2: key 97".
      ++count;
      // Blanks the row first, or the tail of a longer description would stay behind a shorter one.
      put_console_text(s, 1, 20, std::string(80, ' '));
      put_console_text(s, 1, 20, std::to_string(count) + ": " + describe(e));
      if (e.type == input_event::kind::refused) term->beep();  // as the screen kit does
      // Other kinds use the key field too, the wheel for one, so the letters below are compared
      // for real keys only.
      if (e.type != input_event::kind::key) continue;
      if (e.key == 'i') term->set_cursor_shape(cursor_shape::insert);
      if (e.key == 'o') term->set_cursor_shape(cursor_shape::overwrite);
      if (e.key == 'n') term->set_cursor_shape(cursor_shape::normal);
      if (e.key == 'b') term->beep();
      if (e.key == 'q') {
        // abort runs no destructors, so term does not get to clean up here.
        if (crash) std::abort();
        break;
      }
    }
  } catch (const ctrl_break&) {
    term->shutdown();
    std::fputs("^C\n", stdout);
    return 255;
  } catch (const terminated_by_signal& t) {
    // Done first because the raise below normally ends the process without running destructors.
    term.reset();
    // With the default action back, the parent sees a death by this signal and not an ordinary
    // exit.
    std::signal(t.signal_number, SIG_DFL);
    std::raise(t.signal_number);
    // Reached only if the signal did not end the process; SIGTERM, 15, then gives 143, as a shell
    // would report it.
    return 128 + t.signal_number;
  }
  term->shutdown_leaving(s, 3);
  std::fputs("demo done\n", stdout);
  return 0;
}
