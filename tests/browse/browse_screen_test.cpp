// SPDX-License-Identifier: GPL-3.0-or-later
// The browse screen on the scripted terminal over a scratch run directory: exact cells of the
// list, its keys, search, filter, sort, the edit window and its save, the batch, the undo, a
// record that cannot be read, another process's change and the mouse.
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "browse/browse.h"
#include "browse/browse_keys.h"
#include "editor/row_text.h"
#include "screen/fatal.h"
#include "screen/keys.h"
#include "screen/kit.h"
#include "support/immutable_flag.h"
#include "support/scratch.h"
#include "support/terminal_scripted.h"
#include "text/glyphs.h"

namespace quintavo {
namespace {

using testing::read_file;
using testing::write_file;
using testing::write_record;

// The height most tests use. The title is on row 1 and the heads on row 2; the list fills rows 3
// to 19 (rows - 3), the bottom frame is on 20, the status line on 21 and the keys on 22. The
// helpers below count on this layout.
constexpr int rows = 22;

// One row of the grid as UTF-8 text.
std::string line(const screen& s, int row) { return glyphs_as_utf8(row_text(s, row, 1, 80)); }

// The attributes of columns first..last of a row, two hex digits a cell.
std::string attributes(const screen& s, int row, int first, int last) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (int c = first; c <= last; ++c) {
    // The high digit is the background and the low one the text colour, so 1F is bright white on
    // blue.
    out += hex[s.at(c, row).attr >> 4];
    out += hex[s.at(c, row).attr & 0xF];
  }
  return out;
}

// The program names of the list's rows in view, top to bottom, until the first empty row.
std::vector<std::string> programs_shown(const screen& s) {
  std::vector<std::string> names;
  for (int row = 3; row <= rows - 3; ++row) {
    // Columns 4 to 20 are the name field, between the mark in column 3 and the rule in column 21.
    // On a blank row find_last_not_of gives npos, and npos + 1 is 0, so the erase empties the
    // string and the loop ends.
    std::string name = row_text(s, row, 4, 20);
    name.erase(name.find_last_not_of(' ') + 1);
    if (name.empty()) break;
    names.push_back(name);
  }
  return names;
}

// The program on the selected row (the arrow in column 2).
std::string selected(const screen& s) {
  // Glyph 16 is the arrow. The index row - 3 holds because the list has no gaps: the arrow on row
  // 5 is the third name. Without an arrow in view the result is empty. Both this and
  // programs_shown look at the rows of a 22-row screen, whatever the real height.
  for (int row = 3; row <= rows - 3; ++row)
    if (s.at(2, row).ch == 16) return programs_shown(s)[static_cast<std::size_t>(row - 3)];
  return "";
}

std::string status_line(const screen& s) {
  // The row above the keys, without its trailing blanks, so a status line with nothing on it
  // compares equal to an empty string.
  std::string text = row_text(s, rows - 1, 1, 80);
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

// Three programs, one a pass, so that the walk's order is known: BACKUP.EXE with a record,
// MENU.COM without one, DOOR.BAT with a level line that is no number.
class browse_screen_test : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(dir_ / "BACKUP.EXE", "MZ");
    write_record(dir_ / "BACKUP.QTV", "5\r\nNightly backup\r\n");
    write_file(dir_ / "MENU.COM", "MZ");
    write_file(dir_ / "DOOR.BAT", "@echo off");
    write_record(dir_ / "DOOR.QTV", "xx\r\n");
  }

  // Runs the browse screen over `keys`, then q; each `at` step's check sees the screen shown
  // when the keys before it ran out, and its keys follow.
  struct step {
    std::function<void(scripted_terminal&)> check;
    std::function<void(scripted_terminal&)> then;
  };
  void run(std::function<void(scripted_terminal&)> keys, std::vector<step> steps = {}) {
    keys(term_);
    std::size_t next = 0;
    term_.on_empty = [&](scripted_terminal& t) {
      if (next < steps.size()) {
        if (steps[next].check) steps[next].check(t);
        steps[next].then(t);
        ++next;
        return;
      }
      // A screen that does not end on q (and y, when marks are left) is stuck in an entry:
      // fail rather than wait forever.
      if (quits_ == 0) last_ = *t.shown();
      if (++quits_ > 3) throw std::logic_error("q did not end the browse screen");
      t.push_key(quits_ == 1 ? 'q' : 'y');
    };
    quits_ = 0;
    last_.reset();
    const testing::working_directory_guard back;
    run_browse(kit_, {dir_.path(), only_});
    EXPECT_EQ(next, steps.size()) << "the screen ended before the script did";
  }
  // The screen as it was when the script ran out, before q.
  const screen& shown() const { return last_ ? *last_ : *term_.shown(); }
  std::string record(const std::string& name) { return read_file(dir_ / name); }

  int quits_ = 0;
  std::optional<screen> last_;
  // Left as it is, it lets each program through; a test that wants fewer sets it before run().
  program_masks only_;
  testing::scratch_dir dir_;
  // Declared before kit_, which is built on it: members are made in the order they are declared
  // and destroyed in reverse, so the terminal outlives the kit.
  scripted_terminal term_{rows, true};
  kit kit_{term_};
};

void keys_of(scripted_terminal& t, const std::vector<int>& keys) {
  for (int k : keys) t.push_key(k);
}

TEST_F(browse_screen_test, the_first_screen_cell_for_cell) {
  // No keys at all: the first request for input already gets q, so the screen left behind is the
  // first one drawn.
  run([](scripted_terminal&) {});
  const screen& s = shown();
  const std::string title = line(s, 1);
  EXPECT_EQ(title.substr(0, 12), "  Quintavo  ");
  EXPECT_NE(title.find(dir_.path()), std::string::npos) << title;
  // line() gives UTF-8, so offsets into it count bytes and not cells. That is harmless here, as
  // the last 20 cells of the title are ASCII; a frame glyph takes three bytes, which is why other
  // tests cut three to compare one corner.
  EXPECT_EQ(title.substr(title.size() - 20), "  1/3  sorted: walk ");
  EXPECT_EQ(line(s, 2),
            "╔ Program ══════════╤ Lvl ╤ Comment ════════════════════════════╤ Record ══════╗");
  EXPECT_EQ(line(s, 3),
            "║► BACKUP.EXE       │  5  │ Nightly backup                      │ ok           ║");
  EXPECT_EQ(line(s, 4),
            "║  MENU.COM         │     │                                     │ absent       ║");
  EXPECT_EQ(line(s, 5),
            "║  DOOR.BAT         │     │                                     │ error 106    ║");
  EXPECT_EQ(line(s, 6),
            "║                   │     │                                     │              ║");
  EXPECT_EQ(line(s, rows - 2),
            "╚═══════════════════╧═════╧═════════════════════════════════════╧══════════════╝");
  EXPECT_EQ(status_line(s), "");
  EXPECT_EQ(line(s, rows),
            " Enter edit Space mark L level / find \\ filter s sort u undo ? keys q quit      ");
  // Frame, heads, the selected row in the fields' white on blue, a row, an absent and a
  // failed record's state, the keys in bright white.
  EXPECT_EQ(attributes(s, 2, 1, 3), "4C4F4F");
  // The frame in column 1 keeps its own colours (4C) on the selected row; the bar of 1F starts
  // with the arrow in column 2.
  EXPECT_EQ(attributes(s, 3, 1, 3), "4C1F1F");
  EXPECT_EQ(attributes(s, 4, 2, 3), "4E4E");
  // Column 67 is the first letter of the record's state: the rule stands in column 65 and a blank
  // in 66.
  EXPECT_EQ(attributes(s, 4, 67, 68), "4747");
  EXPECT_EQ(attributes(s, 5, 67, 68), "4F4F");
  // Columns 2 to 6 are the word Enter, in 0F; column 7 is the blank after it, already in the 03 of
  // the explanations.
  EXPECT_EQ(attributes(s, rows, 2, 7), "0F0F0F0F0F03");
  EXPECT_EQ(kit_.cursor_column(), 2);
  EXPECT_EQ(kit_.cursor_row(), 3);
}

// With 43 programs the list shows 17 at height 22, 35 at height 40 and all 43 at height 300, where
// the rest stays blank. The frame and the keys must keep to the last rows in each case, also
// beyond row 255.
TEST_F(browse_screen_test, a_taller_terminal_gets_more_rows_in_view) {
  for (int i = 0; i < 40; ++i) write_file(dir_ / ("P" + std::to_string(100 + i) + ".EXE"), "MZ");
  for (const int height : {22, 40, 300}) {
    scripted_terminal t(height, true);
    kit k(t);
    t.on_empty = [](scripted_terminal& s) { s.push_key('q'); };
    const testing::working_directory_guard back;
    run_browse(k, {dir_.path(), {}});
    const screen& s = *t.shown();
    int list_rows = 0;
    // A program's name starts in column 4, so a cell there that is not blank counts as one row of
    // the list.
    for (int row = 3; row <= height - 3; ++row) list_rows += s.at(4, row).ch != ' ' ? 1 : 0;
    EXPECT_EQ(list_rows, std::min(height - 5, 43)) << height;
    EXPECT_EQ(line(s, height - 2).substr(0, 3), "╚") << height;
    EXPECT_EQ(line(s, height).substr(0, 7), " Enter ") << height;
  }
}

// The window made smaller, or larger, while the list is shown: the list takes the rows it has
// now, the selection kept in view and the lines under it on its last rows.
TEST_F(browse_screen_test, a_resized_window_gets_the_list_fitted_to_its_rows) {
  for (int i = 0; i < 40; ++i) write_file(dir_ / ("P" + std::to_string(100 + i) + ".EXE"), "MZ");
  scripted_terminal t(40, true);
  kit k(t);
  int step = 0;
  t.on_empty = [&step](scripted_terminal& s) {
    // Each request for input is one stage: the checks look at the result of the stage before, then
    // the next resize and key are pushed.
    switch (step++) {
      case 0:
        s.push_resize(80, 24);
        s.push_key(key::end);
        return;
      case 1: {
        const screen& shown = *s.shown();
        EXPECT_EQ(shown.rows(), 24);
        EXPECT_EQ(line(shown, 22).substr(0, 3), "╚");
        EXPECT_EQ(line(shown, 24).substr(0, 7), " Enter ");
        EXPECT_NE(line(shown, 1).find("43/43"), std::string::npos) << line(shown, 1);
        // With 24 rows the list ends on row 21 (24 - 3). End selects program 43, which must land
        // there and not on a row the old height of 40 had.
        EXPECT_EQ(shown.at(2, 21).ch, 16) << "the last program selected, on the list's last row";
        EXPECT_EQ(s.cursor_row(), 21);
        s.push_resize(80, 30);
        s.push_key(key::home);
        return;
      }
      case 2: {
        const screen& shown = *s.shown();
        EXPECT_EQ(shown.rows(), 30);
        EXPECT_EQ(line(shown, 30).substr(0, 7), " Enter ");
        // Home after the window grew brings the first program back to row 3, the top of the list.
        EXPECT_EQ(shown.at(2, 3).ch, 16);
        s.push_key('q');
        return;
      }
      default: s.push_key('q');
    }
  };
  const testing::working_directory_guard back;
  run_browse(k, {dir_.path(), {}});
  // Three stages make the whole script. A fourth request would mean that q did not end the screen;
  // the default case then pushes another q, so that the test fails here and does not hang.
  EXPECT_EQ(step, 3);
}

// Masks in small letters must match names in capitals, and the counter must count what passed
// them: 1/2, not 1/3. The order stays the walk's, whatever the order of the masks.
TEST_F(browse_screen_test, named_programs_alone_any_case_and_wildcards) {
  only_ = program_masks({"m*", "door.bat"});
  run([](scripted_terminal&) {});
  EXPECT_EQ(programs_shown(shown()), (std::vector<std::string>{"MENU.COM", "DOOR.BAT"}));
  EXPECT_NE(line(shown(), 1).find("1/2  sorted"), std::string::npos);
}

TEST_F(browse_screen_test, without_colour_the_monochrome_look) {
  // The second argument turns colour off. The selection must then show by reverse video: 70 on the
  // arrow and the mark column against 07 elsewhere, with the frame left at 07.
  scripted_terminal plain(rows, false);
  kit k(plain);
  plain.on_empty = [](scripted_terminal& t) { t.push_key('q'); };
  const testing::working_directory_guard back;
  run_browse(k, {dir_.path(), {}});
  EXPECT_EQ(attributes(*plain.shown(), 3, 1, 3), "077070");
  EXPECT_EQ(attributes(*plain.shown(), 4, 1, 3), "070707");
}

TEST_F(browse_screen_test, moving_keys) {
  struct move_case {
    std::vector<int> keys;
    std::string selected;
    std::string counter;
  };
  const std::vector<move_case> cases = {
      {{}, "BACKUP.EXE", "1/3"},
      {{key::down}, "MENU.COM", "2/3"},
      {{key::down, key::down, key::down}, "DOOR.BAT", "3/3"},
      {{key::up}, "BACKUP.EXE", "1/3"},
      {{key::end}, "DOOR.BAT", "3/3"},
      {{key::end, key::home}, "BACKUP.EXE", "1/3"},
      {{key::page_down}, "DOOR.BAT", "3/3"},
      {{key::end, key::page_up}, "BACKUP.EXE", "1/3"},
      {{'j'}, "MENU.COM", "2/3"},
      {{'j', 'j', 'k'}, "MENU.COM", "2/3"},
      {{'G'}, "DOOR.BAT", "3/3"},
      {{'G', 'g'}, "BACKUP.EXE", "1/3"},
  };
  for (const move_case& c : cases) {
    scripted_terminal t(rows, true);
    kit k(t);
    keys_of(t, c.keys);
    t.on_empty = [](scripted_terminal& s) { s.push_key('q'); };
    const testing::working_directory_guard back;
    run_browse(k, {dir_.path(), {}});
    EXPECT_EQ(selected(*t.shown()), c.selected) << c.keys.size() << " keys";
    EXPECT_NE(line(*t.shown(), 1).find(c.counter + "  sorted"), std::string::npos);
  }
}

TEST_F(browse_screen_test, search_finds_highlights_and_goes_back_on_esc) {
  // Typed, then n, then Enter keeps the row found; Esc puts the selection back.
  run([](scripted_terminal& t) { t.push_keys("/o"); },
      {{[](scripted_terminal& t) { EXPECT_EQ(selected(*t.shown()), "MENU.COM"); },
        [](scripted_terminal& t) { t.push_keys("o"); }},
       {[](scripted_terminal& t) {
          const screen& s = *t.shown();
          EXPECT_EQ(selected(s), "DOOR.BAT");
          EXPECT_EQ(status_line(s), " /oo");
          EXPECT_EQ(attributes(s, 5, 4, 8), "1F3F3F1F1F");  // D[OO]R on the selected row
          EXPECT_EQ(t.cursor_column(), 5);
          EXPECT_EQ(t.cursor_row(), rows - 1);
        },
        [](scripted_terminal& t) { t.push_key(key::esc); }},
       {[](scripted_terminal& t) {
          EXPECT_EQ(selected(*t.shown()), "BACKUP.EXE");
          EXPECT_EQ(status_line(*t.shown()), "");
          EXPECT_EQ(attributes(*t.shown(), 5, 4, 8), "4E4E4E4E4E");
        },
        [](scripted_terminal& t) {
          t.push_keys("/night");
          t.push_key(key::enter);
          t.push_key(key::down);
          t.push_keys("n");
        }},
       {[](scripted_terminal& t) { EXPECT_EQ(selected(*t.shown()), "BACKUP.EXE"); },
        [](scripted_terminal& t) {
          t.push_keys("/m");
          t.push_key(key::enter);
          t.push_keys("N");
        }},
       {[](scripted_terminal& t) { EXPECT_EQ(selected(*t.shown()), "MENU.COM"); },
        [](scripted_terminal& t) {
          t.push_keys("/c");
          t.push_key(key::enter);  // MENU.COM itself, then F3 as n: BACKUP.EXE
          t.push_key(key::f3);
        }},
       {[](scripted_terminal& t) { EXPECT_EQ(selected(*t.shown()), "BACKUP.EXE"); },
        [](scripted_terminal& t) { t.push_key(key::f3); }},
       {[](scripted_terminal& t) { EXPECT_EQ(selected(*t.shown()), "MENU.COM"); },
        [](scripted_terminal& t) { t.push_keys("/zz"); }},
       {[](scripted_terminal& t) {
          EXPECT_EQ(selected(*t.shown()), "MENU.COM");  // no match: the place is kept
          EXPECT_GE(t.beeps(), 1);
        },
        [](scripted_terminal& t) { t.push_key(key::esc); }}});
}

TEST_F(browse_screen_test, search_reads_the_records_out_of_view_it_passes) {
  for (int i = 0; i < 40; ++i) write_file(dir_ / ("P" + std::to_string(100 + i) + ".COM"), "MZ");
  write_record(dir_ / "P120.QTV", "3\r\nfar away\r\n");
  run([](scripted_terminal& t) {
    t.push_keys("/far");
    t.push_key(key::enter);
  });
  EXPECT_EQ(selected(shown()), "P120.COM");
  const std::string row = line(shown(), kit_.cursor_row());
  EXPECT_NE(row.find("│  3  │ far away"), std::string::npos) << row;
}

// A search typed at once reads the records it passes as far as one key can wait for, and says
// when it passed records it has not read; once they are read, it says no more than no match.
TEST_F(browse_screen_test, a_search_at_once_reads_what_one_key_can_wait_for) {
  for (int i = 0; i < 1100; ++i) {
    const std::string name = "H" + std::to_string(1000 + i);
    write_file(dir_ / (name + ".COM"), "MZ");
    write_record(dir_ / (name + ".QTV"), "1\r\nhay\r\n");
  }
  run(
      [](scripted_terminal& t) {
        t.push_keys("/q");
        t.push_key(key::enter);
      },
      {{[&](scripted_terminal& t) {
          EXPECT_EQ(status_line(*t.shown()).find(" No match for q in the records read so far"), 0U)
              << status_line(*t.shown());
        },
        [](scripted_terminal& t) {
          t.push_idle(300);
          t.push_key('n');
        }},
       {[&](scripted_terminal& t) { EXPECT_EQ(status_line(*t.shown()), " No match for q"); },
        [](scripted_terminal& t) { t.push_key(key::esc); }}});
}

// A name is searched as the screen shows it: text of the locale, matched in CP437 as typed.
TEST_F(browse_screen_test, a_name_in_utf8_is_found_as_it_is_shown) {
  // Changes the locale of the whole process, so it is set back right after the run, before the
  // checks; those compare CP437 cells and do not need it.
  if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) GTEST_SKIP() << "no C.UTF-8 locale";
  // The name on disk holds C3 9C, two bytes, while the key typed below is the one byte 9A. They
  // can meet only if the name is turned into CP437 before the search.
  write_file(dir_ / "M\xC3\x9CSIK.EXE", "MZ");
  run([](scripted_terminal& t) {
    t.push_key('/');
    t.push_key(0x9A);  // Ü
    t.push_key(key::enter);
  });
  std::setlocale(LC_CTYPE, "C");
  EXPECT_EQ(selected(shown()),
            "M\x9A"
            "SIK.EXE");
}

TEST_F(browse_screen_test, filter_as_typed_and_esc_clears_it) {
  struct filter_case {
    std::string typed;
    std::vector<std::string> shown;
    std::string words;
  };
  // The words absent, problems and level N choose by the record; other text is looked for in names
  // and comments, in either case, so NIGHT finds "Nightly backup". The status line then says what
  // the filter means: "absent" becomes "no record".
  const std::vector<filter_case> cases = {
      {"absent", {"MENU.COM"}, "filter: no record"},
      {"problems", {"DOOR.BAT"}, "filter: problems"},
      {"level 5", {"BACKUP.EXE"}, "filter: level 5"},
      {"NIGHT", {"BACKUP.EXE"}, "filter: NIGHT"},
      {"o", {"MENU.COM", "DOOR.BAT"}, "filter: o"},  // typed so far: name or comment
      {"zzz", {}, "filter: zzz"},
  };
  for (const filter_case& c : cases) {
    scripted_terminal t(rows, true);
    kit k(t);
    t.push_key('\\');
    t.push_keys(c.typed);
    int stage = 0;
    t.on_empty = [&](scripted_terminal& s) {
      // Three stages, told apart by one count. The first sees 0 and looks at the list while the
      // filter is still being typed; the second finds the count at 2 and checks the filter kept by
      // Enter; the third checks that Esc brought back all three programs.
      if (stage++ == 0) {
        EXPECT_EQ(programs_shown(*s.shown()), c.shown) << c.typed;
        EXPECT_EQ(status_line(*s.shown()).substr(0, c.typed.size() + 2), " \\" + c.typed);
        s.push_key(key::enter);
        return;
      }
      if (stage == 2) {
        const std::string status = status_line(*s.shown());
        // The filter's words stand at the right end of the status line, so the comparison cuts
        // from the end.
        EXPECT_EQ(status.substr(status.size() - c.words.size()), c.words) << c.typed;
        s.push_key(key::esc);
        return;
      }
      EXPECT_EQ(programs_shown(*s.shown()).size(), 3U) << c.typed;
      s.push_key('q');
    };
    const testing::working_directory_guard back;
    run_browse(k, {dir_.path(), {}});
  }
}

TEST_F(browse_screen_test, sort_keys_in_turn) {
  write_file(dir_ / "ZED.COM", "MZ");
  write_record(dir_ / "ZED.QTV", "2\r\n\r\n");
  struct sort_case {
    int presses;
    std::string name;
    std::vector<std::string> order;
    bool reversed = false;
  };
  // Problems first, then ok, then absent; the walk's order within each.
  const std::vector<sort_case> cases = {
      {1, "name", {"BACKUP.EXE", "DOOR.BAT", "MENU.COM", "ZED.COM"}},
      {2, "level", {"ZED.COM", "BACKUP.EXE", "MENU.COM", "DOOR.BAT"}},
      {3, "status", {"DOOR.BAT", "BACKUP.EXE", "ZED.COM", "MENU.COM"}},
      {1, "name reversed", {"ZED.COM", "MENU.COM", "DOOR.BAT", "BACKUP.EXE"}, true},
      {2, "level reversed", {"DOOR.BAT", "MENU.COM", "BACKUP.EXE", "ZED.COM"}, true},
  };
  for (const sort_case& c : cases) {
    scripted_terminal t(rows, true);
    kit k(t);
    for (int i = 0; i < c.presses; ++i) t.push_key('s');
    if (c.reversed) t.push_key('S');
    t.on_empty = [](scripted_terminal& s) { s.push_key('q'); };
    const testing::working_directory_guard back;
    run_browse(k, {dir_.path(), {}});
    EXPECT_EQ(programs_shown(*t.shown()), c.order) << c.name;
    EXPECT_NE(line(*t.shown(), 1).find("sorted: " + c.name), std::string::npos);
    EXPECT_EQ(selected(*t.shown()), "BACKUP.EXE") << "the selection follows its row";
  }
}

// A sort or a filter typed the moment the list shows acts on the records read so far (the rows
// in view), waiting for none of the rest, and is redone as the rest are read: 300 programs of
// level 2, out of view but for a few.
TEST_F(browse_screen_test, a_sort_or_filter_typed_at_once_is_redone_as_the_records_arrive) {
  for (int i = 0; i < 300; ++i) {
    const std::string name = "Q" + std::to_string(100 + i);
    write_file(dir_ / (name + ".COM"), "MZ");
    write_record(dir_ / (name + ".QTV"), "2\r\nqueued\r\n");
  }
  // The selected row's place in the title's counter ("P/N" or "P/N of ALL").
  const auto counter = [](const screen& s) {
    const std::string title = line(s, 1);
    const std::size_t end = title.find("  sorted");
    const std::size_t begin = title.rfind("  ", end - 1) + 2;
    return title.substr(begin, end - begin);
  };
  struct typed_case {
    std::string keys;
    std::string first;  // the selected row's program
    std::string read;   // the counter once every record is read
  };
  const std::vector<typed_case> cases = {
      {"ss", "BACKUP.EXE", "301/303"},      // level 2 before BACKUP's 5
      {"\\level 2\r", "", "1/300 of 303"},  // every program of level 2
      {"\\queued\r", "", "1/300 of 303"},   // their comment
  };
  for (const typed_case& c : cases) {
    std::string early;
    run([&](scripted_terminal& t) { t.push_keys(c.keys); },
        {{[&](scripted_terminal& t) { early = counter(*t.shown()); },
          [](scripted_terminal& t) { t.push_idle(300); }}});
    EXPECT_NE(early, c.read) << c.keys << ": waited for every record";
    EXPECT_EQ(counter(shown()), c.read) << c.keys;
    if (!c.first.empty()) {
      EXPECT_EQ(selected(shown()), c.first) << c.keys;
    }
  }
}

// The order redone as the records arrive moves the rows under a search being typed: Esc goes
// back to the program selected when the search began, wherever the order put it.
TEST_F(browse_screen_test, esc_ends_a_search_on_its_program_though_the_order_was_redone) {
  for (int i = 0; i < 300; ++i) {
    const std::string name = "Q" + std::to_string(100 + i);
    write_file(dir_ / (name + ".COM"), "MZ");
    write_record(dir_ / (name + ".QTV"), "2\r\nqueued\r\n");
  }
  std::string began;
  run([](scripted_terminal& t) { t.push_keys("ss/"); },
      {{[&](scripted_terminal& t) { began = selected(*t.shown()); },
        [](scripted_terminal& t) { t.push_idle(300); }},
       {[](scripted_terminal&) {}, [](scripted_terminal& t) { t.push_key(key::esc); }}});
  EXPECT_EQ(began, "BACKUP.EXE");
  EXPECT_EQ(selected(shown()), began);
}

TEST_F(browse_screen_test, enter_edits_in_the_walks_window_and_saves) {
  run(
      [](scripted_terminal& t) {
        t.push_key(key::down);
        t.push_key(key::enter);
      },
      {{[](scripted_terminal& t) {
          const screen& s = *t.shown();
          // The walk's box, name line and level field with its message.
          EXPECT_EQ(line(s, 3).substr(14 * 1, 3), "╔");
          EXPECT_EQ(row_text(s, 7, 19, 38), "Filename : MENU.COM ");
          EXPECT_EQ(row_text(s, 22, 1, 48), "Enter the User Level needed to Execute MENU.COM ");
          // MENU.COM has no record yet, so the level field starts with 1.
          EXPECT_EQ(row_text(s, 5, 40, 40), "1");
        },
        [](scripted_terminal& t) {
          // The 7 replaces the 1 shown in the field and is not added to it: the file below holds
          // 7, not 17. One Enter ends each field, and a third, at the prompt, saves.
          t.push_keys("7");
          t.push_key(key::enter);
          t.push_keys("main menu");
          t.push_key(key::enter);
        }},
       {[](scripted_terminal& t) {
          EXPECT_EQ(row_text(*t.shown(), 22, 1, 50),
                    "-> Enter to Accept,BackSpace to Change,Esc to Exit");
        },
        [](scripted_terminal& t) { t.push_key(key::enter); }}});
  // The new record is the level and the comment, each on a line ended by CR LF. The list shows it
  // at once, without leaving the screen.
  EXPECT_EQ(record("MENU.QTV"), "7\r\nmain menu\r\n");
  EXPECT_EQ(line(shown(), 4),
            "║► MENU.COM         │  7  │ main menu                           │ ok           ║");
  EXPECT_EQ(status_line(shown()), " Saved MENU.COM");
}

TEST_F(browse_screen_test, esc_at_the_prompt_goes_back_to_the_list_without_saving) {
  run([](scripted_terminal& t) {
    t.push_key(key::enter);
    t.push_keys("9");
    t.push_key(key::enter);
    // Leaves the comment as it is, so the 9 is the one change waiting when Esc answers the prompt.
    t.push_key(key::enter);
    t.push_key(key::esc);
  });
  EXPECT_EQ(record("BACKUP.QTV"), "5\r\nNightly backup\r\n");
  EXPECT_EQ(line(shown(), 3),
            "║► BACKUP.EXE       │  5  │ Nightly backup                      │ ok           ║");
}

// A record another process changed while the window was open is never saved over unasked: the
// fields keep what was typed, what is stored now is said under the legend, and the prompt asks
// again; Esc there leaves the other's change, Enter then saves what was typed.
TEST_F(browse_screen_test, a_record_changed_meanwhile_is_said_and_what_was_typed_kept) {
  for (const int answer : {static_cast<int>(key::esc), static_cast<int>(key::enter)}) {
    write_file(dir_ / "BACKUP.QTV", "5\r\nNightly backup\r\n");
    run(
        [](scripted_terminal& t) {
          t.push_key(key::enter);
          t.push_keys("9");
          t.push_key(key::enter);
          t.push_key(key::enter);
        },
        {{[&](scripted_terminal&) { write_file(dir_ / "BACKUP.QTV", "3\r\nother\r\n"); },
          [](scripted_terminal& t) { t.push_key(key::enter); }},
         {[](scripted_terminal& t) {
            std::string all;
            for (int row = 1; row <= rows; ++row) all += line(*t.shown(), row);
            EXPECT_NE(all.find("Record Changed!"), std::string::npos);
          },
          [](scripted_terminal& t) { t.push_key(key::enter); }},
         {[](scripted_terminal& t) {
            const screen& s = *t.shown();
            EXPECT_EQ(row_text(s, 5, 40, 40), "9") << "what was typed, kept";
            EXPECT_EQ(row_text(s, 19, 1, 45), "Stored now: level 3, comment \"other\"         ");
            EXPECT_EQ(row_text(s, 22, 1, 50), "-> Enter to Accept,BackSpace to Change,Esc to Exit");
          },
          [answer](scripted_terminal& t) { t.push_key(answer); }}});
    EXPECT_EQ(record("BACKUP.QTV"),
              answer == key::esc ? "3\r\nother\r\n" : "9\r\nNightly backup\r\n");
    EXPECT_EQ(programs_shown(shown()).front(), "BACKUP.EXE");
  }
}

// Enter on a record that cannot be read shows the problem in --check's words first; where a
// save could replace the record it offers the edit, anew; where none could, it says so.
TEST_F(browse_screen_test, a_record_that_cannot_be_read_is_said_then_offered_anew) {
  const auto notice_text = [](const screen& s) {
    std::string all;
    for (int row = 1; row <= rows; ++row) all += line(s, row);
    return all;
  };
  for (const int answer : {static_cast<int>('n'), static_cast<int>('y')}) {
    run([](scripted_terminal& t) { t.push_key(key::end); },
        {{[](scripted_terminal& t) {
            EXPECT_EQ(status_line(*t.shown()),
                      " fails to load: error 106 (the level line is not a number)");
          },
          [](scripted_terminal& t) { t.push_key(key::enter); }},
         {[&](scripted_terminal& t) {
            const std::string all = notice_text(*t.shown());
            EXPECT_NE(all.find("Record Unreadable"), std::string::npos) << all;
            EXPECT_NE(all.find("DOOR.QTV: fails to load: error 106 (the level line is not a "
                               "number)"),
                      std::string::npos)
                << all;
          },
          [](scripted_terminal& t) { t.push_key(key::enter); }},
         {[](scripted_terminal& t) {
            EXPECT_EQ(status_line(*t.shown()), " Edit DOOR.BAT anew? y/Enter edit, n/Esc leave it");
          },
          [answer](scripted_terminal& t) {
            t.push_key(answer);
            if (answer == 'n') return;
            t.push_keys("7\rnew\r\r");
          }}});
    EXPECT_EQ(record("DOOR.QTV"), answer == 'n' ? "xx\r\n" : "7\r\nnew\r\n");
    EXPECT_EQ(status_line(shown()), answer == 'n' ? " Nothing edited" : " Saved DOOR.BAT");
    EXPECT_EQ(selected(shown()), "DOOR.BAT");
  }
  std::filesystem::create_directory(dir_ / "MENU.QTV");
  run([](scripted_terminal& t) { t.push_key(key::down); },
      {{nullptr, [](scripted_terminal& t) { t.push_key(key::enter); }},
       {[&](scripted_terminal& t) {
          const std::string all = notice_text(*t.shown());
          EXPECT_NE(all.find("Not Edited"), std::string::npos) << all;
          EXPECT_NE(all.find("MENU.QTV: not a regular file (a directory)"), std::string::npos)
              << all;
          EXPECT_NE(all.find("No save can replace it"), std::string::npos) << all;
        },
        [](scripted_terminal& t) { t.push_key(key::enter); }}});
  EXPECT_EQ(status_line(shown()), " MENU.COM not edited: not a regular file (a directory)");
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / "MENU.QTV"));
}

// The selected row's state in --check's words, and each of these among the problems.
TEST_F(browse_screen_test, a_rows_state_is_said_in_the_checks_words) {
  struct case_ {
    const char* what;
    std::function<void()> make;  // MENU.QTV, the second row's record
    std::string words;
  };
  const case_ cases[] = {
      {"a directory in its place", [this] { std::filesystem::create_directory(dir_ / "MENU.QTV"); },
       " not a regular file (a directory)"},
      {"longer than a reader reads",
       [this] { write_record(dir_ / "MENU.QTV", "2\r\nbig\r\n" + std::string(5000, 'x')); },
       " larger than 4096 bytes: only its first 4096 are read"},
      {"a comment longer than the editor keeps",
       [this] { write_record(dir_ / "MENU.QTV", "2\r\n" + std::string(70, 'c') + "\r\n"); },
       " comment of 70 characters; the editor keeps 60"},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(dir_ / "MENU.QTV");
    c.make();
    run([](scripted_terminal& t) { t.push_key(key::down); },
        {{[&c](scripted_terminal& t) {
            EXPECT_EQ(status_line(*t.shown()).substr(0, c.words.size()), c.words)
                << status_line(*t.shown());
          },
          [](scripted_terminal& t) {
            t.push_keys("\\problems");
            t.push_key(key::enter);
          }}});
    EXPECT_EQ(programs_shown(shown()), (std::vector<std::string>{"MENU.COM", "DOOR.BAT"}));
  }
}

TEST_F(browse_screen_test, marked_rows_get_one_level_after_the_question) {
  run(
      [](scripted_terminal& t) {
        t.push_key(' ');
        t.push_key(' ');
      },
      {{[](scripted_terminal& t) {
          const screen& s = *t.shown();
          EXPECT_EQ(s.at(3, 3).ch, 251);
          EXPECT_EQ(s.at(3, 4).ch, 251);
          EXPECT_EQ(s.at(3, 5).ch, ' ');
          EXPECT_EQ(status_line(s).substr(status_line(s).size() - 8), "2 marked");
        },
        [](scripted_terminal& t) {
          t.push_keys("L3");
          t.push_key(key::enter);
          t.push_key(key::enter);  // no comment: each keeps its own
        }},
       {[](scripted_terminal& t) {
          const std::string status = status_line(*t.shown());
          EXPECT_EQ(status.find(" Set level 3 on 2 programs? y/Enter set, n/Esc cancel  "), 0U)
              << status;
          EXPECT_EQ(status.substr(status.size() - 10), "  2 marked") << status;
        },
        [](scripted_terminal& t) { t.push_key('y'); }}});
  EXPECT_EQ(record("BACKUP.QTV"), "3\r\nNightly backup\r\n");
  EXPECT_EQ(record("MENU.QTV"), "3\r\n\r\n");
  EXPECT_EQ(record("DOOR.QTV"), "xx\r\n");
  EXPECT_EQ(status_line(shown()), " Level 3 set on 2 programs");
  EXPECT_EQ(shown().at(3, 3).ch, ' ') << "the marks are cleared once saved";
}

// Esc at the batch's level or comment field closes the prompt (a level out of range with it);
// nothing is written and the marks stay.
TEST_F(browse_screen_test, esc_at_a_batch_field_sets_nothing) {
  for (const std::string keys : {" L99", " L3\rall"}) {
    run([&keys](scripted_terminal& t) {
      t.push_keys(keys);
      t.push_key(key::esc);
    });
    EXPECT_EQ(record("BACKUP.QTV"), "5\r\nNightly backup\r\n") << keys;
    EXPECT_EQ(status_line(shown()).find(" Nothing set  "), 0U) << status_line(shown());
    EXPECT_EQ(shown().at(3, 3).ch, 251) << keys;
  }
}

// On a terminal taller than 255 rows the batch's fields stand on the status line, the row above
// the keys, where the words that ask for them are.
TEST_F(browse_screen_test, the_batch_fields_stand_on_the_status_line_of_a_tall_terminal) {
  scripted_terminal tall(300, true);
  kit k(tall);
  tall.push_keys(" L");
  bool seen = false;
  tall.on_empty = [&seen](scripted_terminal& t) {
    if (!seen) {
      seen = true;
      const screen& s = *t.shown();
      const std::string status = line(s, 299);
      EXPECT_EQ(status.find(" Level for 1 program:"), 0U) << status;
      EXPECT_NE(status.find('1', std::string(" Level for 1 program:").size()), std::string::npos)
          << "the field's value is not on the status line: " << status;
      EXPECT_EQ(t.cursor_row(), 299);
      t.push_key(key::esc);
      t.push_key('-');
    }
    t.push_key('q');
  };
  const testing::working_directory_guard back;
  run_browse(k, {dir_.path(), {}});
  EXPECT_TRUE(seen);
}

// What no save can take is found before the first write, as a batch of --set finds it: a
// directory in a marked record's place, and nothing is written. A save that fails only when
// tried (an immutable record) is said, the others saved, its mark kept.
TEST_F(browse_screen_test, a_record_the_batch_cannot_save_is_refused_first_or_said) {
  const auto batch = [this] {
    run([](scripted_terminal& t) {
      t.push_keys("  L3");
      t.push_key(key::enter);
      t.push_key(key::enter);
      t.push_key(key::enter);
    });
  };
  std::filesystem::create_directory(dir_ / "MENU.QTV");
  batch();
  EXPECT_EQ(record("BACKUP.QTV"), "5\r\nNightly backup\r\n") << "written before the refusal";
  EXPECT_EQ(status_line(shown()).find(
                " Nothing set: MENU.COM: MENU.QTV: not a regular file (a directory)"),
            0U)
      << status_line(shown());
  EXPECT_EQ(shown().at(3, 3).ch, 251) << "the marks stay for another try";
  EXPECT_EQ(shown().at(3, 4).ch, 251);

  std::filesystem::remove(dir_ / "MENU.QTV");
  write_record(dir_ / "MENU.QTV", "2\r\nshared\r\n");
  {
    const testing_support::immutable_flag immutable(dir_ / "MENU.QTV");
    if (!immutable.set())
      GTEST_SKIP() << "no immutable flag here (root on a file system that keeps it); not run";
    batch();
  }
  EXPECT_EQ(record("BACKUP.QTV"), "3\r\nNightly backup\r\n");
  EXPECT_EQ(record("MENU.QTV"), "2\r\nshared\r\n");
  const std::string status = status_line(shown());
  EXPECT_EQ(status.find(" Level 3 set on 1 program; 1 not: error 005 "), 0U) << status;
  EXPECT_EQ(shown().at(3, 4).ch, 251) << "the marks stay for another try";
}

TEST_F(browse_screen_test, the_batch_question_answered_no_writes_nothing) {
  for (const int no : {static_cast<int>(key::esc), static_cast<int>('n')}) {
    run([no](scripted_terminal& t) {
      t.push_key(' ');
      t.push_keys("L8");
      t.push_key(key::enter);
      t.push_keys("all");
      t.push_key(key::enter);
      t.push_key('x');  // no answer: a beep, the question stays
      t.push_key(no);
    });
    EXPECT_EQ(record("BACKUP.QTV"), "5\r\nNightly backup\r\n") << no;
    EXPECT_EQ(status_line(shown()).substr(0, 12), " Nothing set") << no;
  }
}

// The comment's field on the status line stops before the marks' counter, which stays.
TEST_F(browse_screen_test, the_batch_prompt_leaves_the_counter_whole) {
  run([](scripted_terminal& t) { t.push_keys("  L4\r"); },
      {{[](scripted_terminal& t) {
          const std::string status = status_line(*t.shown());
          EXPECT_EQ(status.substr(0, 42), " Comment for all (empty keeps each one's):") << status;
          EXPECT_EQ(status.substr(status.size() - 10), "  2 marked") << status;
        },
        [](scripted_terminal& t) {
          t.push_keys(std::string(50, 'c'));
          t.push_key(key::enter);
        }},
       {[](scripted_terminal& t) {
          const std::string status = status_line(*t.shown());
          EXPECT_EQ(status.substr(status.size() - 8), "2 marked") << status;
        },
        [](scripted_terminal& t) { t.push_key('n'); }}});
  EXPECT_EQ(record("BACKUP.QTV"), "5\r\nNightly backup\r\n");
}

// Esc closes what is open, one thing a press, and only then quits; quitting with marks asks
// first. Each case: the keys that open something, then the key under test, and whether the
// screen is still there after it, with what its status line says.
TEST_F(browse_screen_test, esc_and_quit_in_every_state) {
  struct state_case {
    const char* state;
    std::string keys;
    int key;
    bool stays;
    std::string status;  // empty: not compared
    std::size_t rows = 3;
  };
  const std::string ask_one = " Quit and lose 1 mark? y/Enter quit, n/Esc stay";
  const std::vector<state_case> cases = {
      {"nothing open", "", key::esc, false, ""},
      {"nothing open", "", 'q', false, ""},
      {"nothing open", "", key::f10, false, ""},
      {"a mark", " ", key::f10, true, ask_one},
      {"a message", "L", key::esc, true, ""},
      {"a search kept", "/oo\r", key::esc, true, ""},
      {"a filter kept", "\\absent\r", key::esc, true, "", 3},
      {"a mark", " ", key::esc, true, ask_one},
      {"a mark", " ", 'q', true, ask_one},
  };
  for (const state_case& c : cases) {
    SCOPED_TRACE(std::string(c.state) + ", key " + std::to_string(c.key));
    scripted_terminal t(rows, true);
    kit k(t);
    t.push_keys(c.keys);
    t.push_key(c.key);
    int stage = 0;
    t.on_empty = [&](scripted_terminal& s) {
      ++stage;
      if (stage == 1) {
        EXPECT_TRUE(c.stays);
        if (!c.status.empty()) {
          EXPECT_EQ(status_line(*s.shown()).find(c.status), 0U);
        }
        EXPECT_EQ(programs_shown(*s.shown()).size(), c.rows);
        EXPECT_EQ(attributes(*s.shown(), 5, 5, 6).find("3F"), std::string::npos)
            << "no match highlighted";
      }
      s.push_key(stage == 1 ? 'q' : 'y');
    };
    const testing::working_directory_guard back;
    run_browse(k, {dir_.path(), {}});
    EXPECT_EQ(stage > 0, c.stays);
  }
}

// At the question to quit with marks: n and Esc stay with the marks kept, y and Enter quit.
TEST_F(browse_screen_test, quitting_with_marks_asks_and_takes_y_or_n) {
  for (const int yes : {static_cast<int>('y'), static_cast<int>(key::enter)}) {
    scripted_terminal t(rows, true);
    kit k(t);
    t.push_keys(" q");
    t.push_key('n');
    t.push_key(key::esc);
    t.push_key(key::esc);
    int stage = 0;
    t.on_empty = [&](scripted_terminal& s) {
      if (stage++ == 0) {
        EXPECT_EQ(s.shown()->at(3, 3).ch, 251) << "the mark kept";
        EXPECT_EQ(status_line(*s.shown()), " no record" + std::string(61, ' ') + "1 marked");
        s.push_key('q');
        s.push_key(yes);
        return;
      }
      throw std::logic_error("the answer did not quit");
    };
    const testing::working_directory_guard back;
    run_browse(k, {dir_.path(), {}});
    EXPECT_EQ(stage, 1) << yes;
  }
}

// Alt with a letter may be an Esc typed just before the letter: at a question it is Esc, no.
TEST_F(browse_screen_test, alt_with_a_letter_at_a_question_answers_as_esc) {
  for (const char32_t letter : {U'y', U'n', U'q'}) {
    scripted_terminal t(rows, true);
    kit k(t);
    t.push_keys(" q");
    t.push_key(*alt_code(letter));
    int stage = 0;
    t.on_empty = [&](scripted_terminal& s) {
      if (stage++ == 0) {
        EXPECT_EQ(s.shown()->at(3, 3).ch, 251) << "quit though Alt was no";
        EXPECT_EQ(s.beeps(), 0) << "Alt beeped";
        s.push_key('q');
        s.push_key('y');
        return;
      }
      throw std::logic_error("y did not quit");
    };
    const testing::working_directory_guard back;
    run_browse(k, {dir_.path(), {}});
    EXPECT_EQ(stage, 1) << static_cast<int>(letter);
  }
}

TEST_F(browse_screen_test, search_matches_are_marked_with_plus) {
  run([](scripted_terminal& t) {
    t.push_keys("/o");
    t.push_key(key::enter);
    t.push_keys("+");
  });
  // BACKUP.EXE has no o in its name or in "Nightly backup", so it stays without a mark; the other
  // two match by name.
  EXPECT_EQ(shown().at(3, 3).ch, ' ');
  EXPECT_EQ(shown().at(3, 4).ch, 251);
  EXPECT_EQ(shown().at(3, 5).ch, 251);
}

TEST_F(browse_screen_test, undo_puts_back_what_the_last_save_replaced_unless_changed_since) {
  const auto edit_to_9 = [](scripted_terminal& t) {
    t.push_key(key::enter);
    t.push_keys("9");
    t.push_key(key::enter);
    t.push_key(key::enter);
    t.push_key(key::enter);
  };
  run([&](scripted_terminal& t) {
    edit_to_9(t);
    t.push_keys("u");
  });
  EXPECT_EQ(record("BACKUP.QTV"), "5\r\nNightly backup\r\n");
  EXPECT_EQ(status_line(shown()), " Undone: 1 program");

  run([&](scripted_terminal& t) { edit_to_9(t); },
      {{[&](scripted_terminal&) { write_record(dir_ / "BACKUP.QTV", "4\r\nthird\r\n"); },
        [](scripted_terminal& t) { t.push_keys("u"); }}});
  EXPECT_EQ(record("BACKUP.QTV"), "4\r\nthird\r\n");
  EXPECT_EQ(status_line(shown()), " Undone: 0 programs; not undone: BACKUP.EXE changed since");
}

TEST_F(browse_screen_test, undo_of_a_batch_puts_back_each_record_it_can) {
  write_record(dir_ / "MENU.QTV", "2\r\nmenu\r\n");
  run(
      [](scripted_terminal& t) {
        t.push_keys("  L4");  // BACKUP.EXE and MENU.COM
        t.push_key(key::enter);
        t.push_keys("both");
        t.push_key(key::enter);
        t.push_key(key::enter);
      },
      {{[&](scripted_terminal& t) {
          EXPECT_EQ(record("BACKUP.QTV"), "4\r\nboth\r\n");
          EXPECT_EQ(record("MENU.QTV"), "4\r\nboth\r\n");
          EXPECT_EQ(status_line(*t.shown()), " Level 4 set on 2 programs");
        },
        [](scripted_terminal& t) { t.push_keys("u"); }},
       {[](scripted_terminal& t) { EXPECT_EQ(status_line(*t.shown()), " Undone: 2 programs"); },
        [](scripted_terminal& t) { t.push_keys("u"); }}});
  EXPECT_EQ(record("BACKUP.QTV"), "5\r\nNightly backup\r\n");
  EXPECT_EQ(record("MENU.QTV"), "2\r\nmenu\r\n");
  EXPECT_EQ(status_line(shown()), " Nothing to undo");
}

TEST_F(browse_screen_test, another_process_change_shows_and_the_selection_stays) {
  run([](scripted_terminal& t) { t.push_key(key::down); },
      {{[&](scripted_terminal&) { write_record(dir_ / "MENU.QTV", "6\r\nset elsewhere\r\n"); },
        [](scripted_terminal& t) { t.push_idle(300); }}});
  EXPECT_EQ(line(shown(), 4),
            "║► MENU.COM         │  6  │ set elsewhere                       │ ok           ║");
}

TEST_F(browse_screen_test, mouse_click_selects_double_click_edits_wheel_scrolls) {
  // The position is column 10, row 5: inside the name of the third program.
  run([](scripted_terminal& t) { t.push_click(10, 5); },
      {{[](scripted_terminal& t) { EXPECT_EQ(selected(*t.shown()), "DOOR.BAT"); },
        [](scripted_terminal& t) { t.push_double_click(10, 4); }},
       {[](scripted_terminal& t) {
          EXPECT_EQ(row_text(*t.shown(), 7, 19, 38), "Filename : MENU.COM ");
        },
        [](scripted_terminal& t) {
          // Passes the level and the comment unchanged, then leaves at the prompt without saving.
          // The list must come back with the row that was double-clicked selected.
          t.push_key(key::enter);
          t.push_key(key::enter);
          t.push_key(key::esc);
        }}});
  EXPECT_EQ(selected(shown()), "MENU.COM");
}

TEST_F(browse_screen_test, the_wheel_moves_the_view_and_keeps_the_selection_in_it) {
  for (int i = 0; i < 40; ++i) write_file(dir_ / ("P" + std::to_string(100 + i) + ".EXE"), "MZ");
  run([](scripted_terminal& t) {
    t.push_keys("s");  // by name: BACKUP, DOOR, MENU, P100, ...
    t.push_key(key::home);
    // One turn of the wheel moves the view by three rows: BACKUP, DOOR and MENU go out at the top
    // and P100 becomes the first. The selected row went out with them, so the selection moves to
    // the nearest row in view.
    t.push_mouse({input_event::kind::wheel, 1, 10, 5, 0});
  });
  const std::vector<std::string> names = programs_shown(shown());
  // front() on an empty vector is undefined, so the test must stop here if no name is shown.
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.front(), "P100.EXE");
  EXPECT_EQ(selected(shown()), "P100.EXE");
}

TEST_F(browse_screen_test, a_window_too_small_is_said_takes_no_key_and_the_list_comes_back) {
  // Both sizes are too small, 70 columns and 20 rows. The list must give way to a message that
  // fits the window there is.
  run([](scripted_terminal& t) { t.push_resize(70, 20); },
      {{[](scripted_terminal& t) {
          const screen& s = *t.shown();
          EXPECT_EQ(s.columns(), 70);
          EXPECT_NE(row_text(s, 10, 1, 70).find("The window is 70x20"), std::string::npos);
        },
        [](scripted_terminal& t) {
          t.push_key(key::down);  // taken by no one while the window is too small
          t.push_resize(80, 22);
        }}});
  // Had the down key been kept and played once the window was large enough, MENU.COM would be
  // selected.
  EXPECT_EQ(selected(shown()), "BACKUP.EXE");
  EXPECT_EQ(line(shown(), 2),
            "╔ Program ══════════╤ Lvl ╤ Comment ════════════════════════════╤ Record ══════╗");
}

TEST_F(browse_screen_test, a_paste_and_a_refused_character_are_no_keys_in_the_list) {
  run([](scripted_terminal& t) {
    // Read as keys, the q would end the screen and the CR would open the edit window.
    t.push_paste("q\rj");
    t.push_bytes("\xe2\x82\xac");  // the euro sign: no CP437 byte
  });
  EXPECT_EQ(selected(shown()), "BACKUP.EXE");
  // One beep for the whole paste and one for the euro sign, whose three bytes count as a single
  // character.
  EXPECT_EQ(term_.beeps(), 2);
  EXPECT_EQ(record("BACKUP.QTV"), "5\r\nNightly backup\r\n");
}

TEST_F(browse_screen_test, keys_are_shown_on_f1_and_question_mark) {
  for (int code : {static_cast<int>(key::f1), static_cast<int>('?')}) {
    scripted_terminal t(rows, true);
    kit k(t);
    t.push_key(code);
    int stage = 0;
    t.on_empty = [&](scripted_terminal& s) {
      if (stage++ == 0) {
        std::string all;
        for (int row = 1; row <= rows; ++row) all += line(*s.shown(), row);
        EXPECT_NE(all.find("Keys"), std::string::npos);
        EXPECT_NE(all.find("filter: text, absent, problems or level N"), std::string::npos);
        EXPECT_NE(all.find("R removes their records, after a question"), std::string::npos);
        EXPECT_NE(all.find("u              undo the last save (U too)"), std::string::npos);
        // From the first key of the table to the last, whole on the smallest screen.
        EXPECT_NE(all.find("Up, Down, PgUp, PgDn, Home, End  move (k, j, g, G too)"),
                  std::string::npos)
            << all;
        EXPECT_NE(all.find("Ctrl-L         draw the whole screen again"), std::string::npos);
        EXPECT_NE(all.find("q, F10, Esc    quit (Q too; Esc first closes what is open)"),
                  std::string::npos)
            << all;
        s.push_key(key::enter);
        return;
      }
      s.push_key('q');
    };
    const testing::working_directory_guard back;
    run_browse(k, {dir_.path(), {}});
  }
}

// A filter or search with '*' or '?' is a wildcard on the name, as --set takes names; a plain
// text matches names and comments, its match highlighted in both; + marks the search's matches
// or, with no search, the rows the filter shows, and says how many.
TEST_F(browse_screen_test, wildcards_on_the_name_and_plus_marks_what_is_shown) {
  write_file(dir_ / "GAME1.EXE", "MZ");
  write_file(dir_ / "GAME2.EXE", "MZ");
  write_file(dir_ / "MAIL.EXE", "MZ");
  write_file(dir_ / "MAIL.QTV", "2\r\nDoor game\r\n");
  struct case_ {
    std::string keys;
    std::vector<std::string> shown;   // sorted
    std::vector<std::string> marked;  // sorted
    std::string status;
  };
  const std::vector<case_> cases = {
      {"\\GAME*\r", {"GAME1.EXE", "GAME2.EXE"}, {}, ""},
      {"\\game?.exe\r", {"GAME1.EXE", "GAME2.EXE"}, {}, ""},
      {"\\game\r", {"GAME1.EXE", "GAME2.EXE", "MAIL.EXE"}, {}, ""},
      {"\\game\r+",
       {"GAME1.EXE", "GAME2.EXE", "MAIL.EXE"},
       {"GAME1.EXE", "GAME2.EXE", "MAIL.EXE"},
       " Marked 3 programs the filter shows"},
      {"/GAME*\r+",
       {"BACKUP.EXE", "DOOR.BAT", "GAME1.EXE", "GAME2.EXE", "MAIL.EXE", "MENU.COM"},
       {"GAME1.EXE", "GAME2.EXE"},
       " Marked 2 programs matching GAME*"},
      {"/game\r+",
       {"BACKUP.EXE", "DOOR.BAT", "GAME1.EXE", "GAME2.EXE", "MAIL.EXE", "MENU.COM"},
       {"GAME1.EXE", "GAME2.EXE", "MAIL.EXE"},
       " Marked 3 programs matching game"},
      {"/zz\r",
       {"BACKUP.EXE", "DOOR.BAT", "GAME1.EXE", "GAME2.EXE", "MAIL.EXE", "MENU.COM"},
       {},
       " No match for zz"},
      {"/zz\r+",
       {"BACKUP.EXE", "DOOR.BAT", "GAME1.EXE", "GAME2.EXE", "MAIL.EXE", "MENU.COM"},
       {},
       " No match for zz"},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.keys);
    run([&c](scripted_terminal& t) { t.push_keys(c.keys); });
    const screen& s = shown();
    std::vector<std::string> names = programs_shown(s);
    std::vector<std::string> marked;
    for (std::size_t i = 0; i < names.size(); ++i)
      if (s.at(3, 3 + static_cast<int>(i)).ch == 251) marked.push_back(names[i]);
    std::sort(names.begin(), names.end());
    std::sort(marked.begin(), marked.end());
    EXPECT_EQ(names, c.shown);
    EXPECT_EQ(marked, c.marked);
    EXPECT_EQ(status_line(s).substr(0, c.status.size()), c.status);
  }
}

// The match of each row is visible: the comment's and the name's for a text, the whole name for
// a wildcard (and the comment then not).
TEST_F(browse_screen_test, the_match_of_each_row_is_highlighted) {
  write_file(dir_ / "MAIL.EXE", "MZ");
  write_file(dir_ / "MAIL.QTV", "2\r\nDoor game\r\n");
  run([](scripted_terminal& t) { t.push_keys("\\door\r"); });
  ASSERT_EQ(programs_shown(shown()), (std::vector<std::string>{"MAIL.EXE", "DOOR.BAT"}));
  EXPECT_EQ(attributes(shown(), 3, 29, 34), "3F3F3F3F1F1F");  // [Door] game, selected
  EXPECT_EQ(attributes(shown(), 4, 4, 8), "3F3F3F3F4E");      // [DOOR].BAT
  run([](scripted_terminal& t) { t.push_keys("\\M*\r"); });
  ASSERT_EQ(programs_shown(shown()), (std::vector<std::string>{"MAIL.EXE", "MENU.COM"}));
  EXPECT_EQ(attributes(shown(), 4, 4, 12), "3F3F3F3F3F3F3F3F4E");  // [MENU.COM]
  EXPECT_EQ(attributes(shown(), 3, 29, 30), "1F1F");
}

// The grid takes the window's width: the comment's column grows, the frame follows, a click
// anywhere on a row selects it; the walk's edit window and the notices stay 80 columns wide,
// in the middle.
TEST_F(browse_screen_test, a_wide_window_widens_the_comment_column_and_centres_the_walk) {
  const std::string comment(60, 'c');
  write_record(dir_ / "MENU.QTV", "2\r\n" + comment + "\r\n");
  scripted_terminal wide(30, true, 200);
  kit k(wide);
  int stage = 0;
  const auto text = [](const screen& s, int row) {
    return glyphs_as_utf8(row_text(s, row, 1, s.columns()));
  };
  wide.on_empty = [&](scripted_terminal& t) {
    const screen& s = *t.shown();
    switch (stage++) {
      case 0:
        EXPECT_EQ(s.columns(), 200);
        for (const auto& [column, ch] : std::vector<std::pair<int, int>>{
                 {1, 201}, {21, 209}, {27, 209}, {100, 205}, {185, 209}, {200, 187}})
          EXPECT_EQ(s.at(column, 2).ch, ch) << column;
        EXPECT_EQ(row_text(s, 4, 29, 88), comment) << "the comment whole";
        EXPECT_EQ(s.at(185, 4).ch, 179);
        EXPECT_EQ(row_text(s, 4, 187, 199), "ok           ");
        EXPECT_EQ(s.at(200, 4).ch, 186);
        EXPECT_EQ(text(s, 30).substr(0, 7), " Enter ");
        EXPECT_NE(text(s, 1).find("1/3  sorted: walk "), std::string::npos);
        t.push_click(150, 5);
        return;
      case 1:
        EXPECT_EQ(s.at(2, 5).ch, 16) << "DOOR.BAT selected by a click at column 150";
        t.push_double_click(150, 4);
        return;
      case 2:
        // The walk's box (columns 15 to 65 of its 80) from column 61 on.
        EXPECT_EQ(row_text(s, 7, 60 + 19, 60 + 38), "Filename : MENU.COM ");
        EXPECT_EQ(s.at(60 + 15, 3).ch, 201);
        EXPECT_EQ(t.cursor_column(), 60 + 40);
        t.push_key(key::esc);
        t.push_key(key::esc);
        t.push_key(key::esc);
        return;
      case 3: t.push_key('?'); return;
      case 4: {
        // The keys' notice in the middle of the window.
        int first = 0;
        int last = 0;
        for (int c = 1; c <= 200; ++c)
          if (s.at(c, 8).ch == 186) (first == 0 ? first : last) = c;
        ASSERT_GT(last, first) << text(s, 8);
        EXPECT_NEAR(first - 1, 200 - last, 1) << text(s, 8);
        t.push_key(key::enter);
        t.push_key('q');
        return;
      }
      default: t.push_key('q');
    }
  };
  const testing::working_directory_guard back;
  run_browse(k, {dir_.path(), {}});
  EXPECT_EQ(stage, 5);
}

// A message too long for the line is cut in its words, never in what it says to press.
TEST_F(browse_screen_test, a_long_question_keeps_its_keys_whole) {
  run([](scripted_terminal& t) {
    t.push_key(' ');
    t.push_keys("\\Nightly backup\r");
    t.push_key('q');
  });
  const std::string status = status_line(shown());
  EXPECT_EQ(status,
            " Quit and lose 1 ma\xAF y/Enter quit, n/Esc stay filter: Nightly backup   1 marked")
      << status;
}

// Ctrl-L draws every cell again: the terminal forgets what it shows; the list stays as it was.
TEST_F(browse_screen_test, ctrl_l_draws_the_whole_screen_again) {
  run([](scripted_terminal& t) {
    t.push_key(key::down);
    t.push_key(key::ctrl_l);
  });
  EXPECT_EQ(term_.repaints(), 1);
  EXPECT_EQ(selected(shown()), "MENU.COM");
  EXPECT_EQ(term_.beeps(), 0);
}

// Program files made, removed or renamed while the list is open come and go within a second,
// the selection kept on its program; an edit of a program gone is refused and said.
TEST_F(browse_screen_test, the_list_follows_the_directory) {
  run([](scripted_terminal& t) { t.push_key(key::end); },
      {{[&](scripted_terminal& t) {
          EXPECT_EQ(selected(*t.shown()), "DOOR.BAT");
          write_file(dir_ / "AAA.EXE", "MZ");
          std::filesystem::remove(dir_ / "MENU.COM");
        },
        [](scripted_terminal& t) { t.push_idle(1100); }},
       {[&](scripted_terminal& t) {
          std::vector<std::string> names = programs_shown(*t.shown());
          std::sort(names.begin(), names.end());
          EXPECT_EQ(names, (std::vector<std::string>{"AAA.EXE", "BACKUP.EXE", "DOOR.BAT"}));
          EXPECT_EQ(selected(*t.shown()), "DOOR.BAT") << "the selection kept on its program";
          EXPECT_NE(line(*t.shown(), 1).find("3/3"), std::string::npos);
          std::filesystem::rename(dir_ / "DOOR.BAT", dir_ / "GATE.BAT");
        },
        [](scripted_terminal& t) { t.push_idle(1100); }},
       {[&](scripted_terminal& t) {
          EXPECT_EQ(programs_shown(*t.shown()).back(), "GATE.BAT");
          EXPECT_EQ(selected(*t.shown()), "GATE.BAT") << "where its program was";
          std::filesystem::remove(dir_ / "GATE.BAT");
        },
        [](scripted_terminal& t) {
          t.push_key(key::enter);  // at once, before the list looked again
        }},
       {[&](scripted_terminal& t) {
          EXPECT_EQ(status_line(*t.shown())
                        .find(" GATE.BAT is gone: no program file of that name "
                              "now; nothing edited"),
                    0U)
              << status_line(*t.shown());
          EXPECT_EQ(programs_shown(*t.shown()).size(), 2U);
        },
        [](scripted_terminal& t) { t.push_key('q'); }}});
  EXPECT_FALSE(std::filesystem::exists(dir_ / "GATE.QTV"));
}

// A program gone before the selected row: the selection stays on its program, not its place.
TEST_F(browse_screen_test, the_selection_stays_on_its_program_when_a_row_before_it_goes) {
  run([](scripted_terminal& t) { t.push_key(key::down); },
      {{[&](scripted_terminal& t) {
          EXPECT_EQ(selected(*t.shown()), "MENU.COM");
          std::filesystem::remove(dir_ / "BACKUP.EXE");
        },
        [](scripted_terminal& t) { t.push_idle(1100); }},
       {[&](scripted_terminal& t) {
          EXPECT_EQ(programs_shown(*t.shown()).size(), 2U);
          EXPECT_EQ(selected(*t.shown()), "MENU.COM");
        },
        [](scripted_terminal& t) { t.push_key('q'); }}});
}

// A row an edit takes out of the filter goes at once, the selection to the row after it; in an
// order by level, the edited row moves to its place.
TEST_F(browse_screen_test, an_edit_applies_the_filter_and_the_order_again) {
  write_file(dir_ / "MENU.QTV", "5\r\nmenu\r\n");
  write_file(dir_ / "DOOR.QTV", "5\r\ndoor\r\n");
  const auto edit_to_2 = [](scripted_terminal& t) {
    t.push_key(key::enter);
    t.push_keys("2");
    t.push_key(key::enter);
    t.push_key(key::enter);
    t.push_key(key::enter);
  };
  run([&](scripted_terminal& t) {
    t.push_keys("\\level 5\r");
    t.push_key(key::down);  // MENU.COM
    edit_to_2(t);
  });
  EXPECT_EQ(record("MENU.QTV"), "2\r\nmenu\r\n");
  EXPECT_EQ(programs_shown(shown()), (std::vector<std::string>{"BACKUP.EXE", "DOOR.BAT"}));
  EXPECT_EQ(selected(shown()), "DOOR.BAT");

  run([&](scripted_terminal& t) {
    t.push_keys("ss");  // by level: 2 MENU, 5 BACKUP, 5 DOOR
    t.push_key(key::end);
    edit_to_2(t);  // DOOR.BAT to 2: before BACKUP.EXE now
  });
  EXPECT_EQ(programs_shown(shown()),
            (std::vector<std::string>{"MENU.COM", "DOOR.BAT", "BACKUP.EXE"}));
  EXPECT_EQ(selected(shown()), "DOOR.BAT");
}

// A program file removed while its edit window is open gets no record: the save is refused.
TEST_F(browse_screen_test, a_program_removed_while_its_window_is_open_is_not_saved) {
  run([](scripted_terminal& t) { t.push_key(key::down); },
      {{nullptr, [](scripted_terminal& t) { t.push_keys("\r7\rgone\r"); }},
       {[&](scripted_terminal&) { std::filesystem::remove(dir_ / "MENU.COM"); },
        [](scripted_terminal& t) { t.push_key(key::enter); }},
       {[](scripted_terminal& t) {
          std::string all;
          for (int row = 1; row <= rows; ++row) all += line(*t.shown(), row);
          EXPECT_NE(all.find("Not Saved"), std::string::npos) << all;
          EXPECT_NE(all.find("MENU.COM is gone: no program file of that name now"),
                    std::string::npos)
              << all;
        },
        [](scripted_terminal& t) { t.push_key(key::enter); }}});
  EXPECT_FALSE(std::filesystem::exists(dir_ / "MENU.QTV"));
  EXPECT_EQ(status_line(shown()).find(" MENU.COM is gone: no program file of that name now; "
                                      "nothing saved"),
            0U)
      << status_line(shown());
}

// One table: each key in it once and taken as its row says, every action in one row, and the
// key line read from it.
TEST(browse_key_table, each_key_once_and_every_action_in_one_row) {
  std::vector<int> codes;
  std::vector<browse_action> actions;
  for (const browse_key& k : browse_keys()) {
    for (const int c : k.codes)
      if (c != 0) {
        EXPECT_EQ(std::count(codes.begin(), codes.end(), c), 0) << "key " << c << " twice";
        codes.push_back(c);
        EXPECT_EQ(browse_action_of(c), k.action) << c;
      }
    actions.push_back(k.action);
  }
  EXPECT_EQ(browse_action_of('x'), std::nullopt);
  // Every key is named in the help of its row: its keys, its words, or those of the rows
  // without words after it.
  std::string group;
  const auto named = [&](int code) {
    const std::string name = browse_key_name(code);
    std::size_t at = 0;
    while ((at = group.find(name, at)) != std::string::npos) {
      const auto apart = [](char c) {
        return std::string_view(" ,;()\n").find(c) != std::string_view::npos;
      };
      const bool starts = at == 0 || apart(group[at - 1]);
      const std::size_t end = at + name.size();
      if (starts && (end == group.size() || apart(group[end]))) return true;
      at = end;
    }
    return false;
  };
  const std::vector<browse_key>& table = browse_keys();
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (!table[i].help.empty() || i == 0)
      group = std::string(table[i].keys) + " " + std::string(table[i].help);
    for (const int c : table[i].codes)
      if (c != 0) {
        EXPECT_TRUE(named(c)) << browse_key_name(c) << " not in the help: " << group;
      }
  }
  for (int a = 0; a <= static_cast<int>(browse_action::close_or_quit); ++a)
    EXPECT_EQ(std::count(actions.begin(), actions.end(), static_cast<browse_action>(a)), 1) << a;
  EXPECT_EQ(browse_key_line(),
            " ~Enter~ edit ~Space~ mark ~L~ level ~/~ find ~\\~ filter ~s~ sort ~u~ undo ~?~ keys "
            "~q~ quit");
}

// The undo removes what the undone save created, where the record still holds what that save
// wrote, and names every record it could not undo.
TEST_F(browse_screen_test, undo_removes_what_the_save_created_and_names_every_refusal) {
  run([](scripted_terminal& t) { t.push_keys("j\r7\rnew\r\ru"); });
  EXPECT_FALSE(std::filesystem::exists(dir_ / "MENU.QTV"));
  EXPECT_EQ(status_line(shown()), " Undone: 1 program");

  std::filesystem::remove(dir_ / "DOOR.QTV");
  write_file(dir_ / "DOOR.QTV", "2\r\ndoor\r\n");
  run([](scripted_terminal& t) { t.push_keys("   L4\rall\ry"); },  // all three rows
      {{[&](scripted_terminal& t) {
          EXPECT_EQ(status_line(*t.shown()), " Level 4 set on 3 programs");
          EXPECT_EQ(record("MENU.QTV"), "4\r\nall\r\n");
          write_file(dir_ / "BACKUP.QTV", "1\r\nelsewhere\r\n");
          write_file(dir_ / "DOOR.QTV", "2\r\nelsewhere\r\n");
        },
        [](scripted_terminal& t) { t.push_keys("u"); }}});
  EXPECT_FALSE(std::filesystem::exists(dir_ / "MENU.QTV")) << "created by the batch: removed";
  EXPECT_EQ(record("BACKUP.QTV"), "1\r\nelsewhere\r\n");
  EXPECT_EQ(record("DOOR.QTV"), "2\r\nelsewhere\r\n");
  const std::string status = status_line(shown());
  EXPECT_EQ(status, " Undone: 1 program; not undone: BACKUP.EXE, DOOR.BAT changed since");
}

// R removes the marked rows' records after a question (y or n), each removal undone by u; a
// record another program present shares, unmarked, removes nothing.
TEST_F(browse_screen_test, r_removes_the_marked_records_after_a_question) {
  run([](scripted_terminal& t) { t.push_keys(" R"); },
      {{[](scripted_terminal& t) {
          EXPECT_EQ(status_line(*t.shown())
                        .find(" Remove the records of 1 program? y/Enter remove, n/Esc keep them"),
                    0U)
              << status_line(*t.shown());
        },
        [](scripted_terminal& t) { t.push_keys("nRy"); }},
       {[&](scripted_terminal& t) {
          EXPECT_EQ(status_line(*t.shown()), " Removed 1 record");
          EXPECT_FALSE(std::filesystem::exists(dir_ / "BACKUP.QTV"));
        },
        [](scripted_terminal& t) { t.push_keys("u"); }}});
  EXPECT_EQ(record("BACKUP.QTV"), "5\r\nNightly backup\r\n");
  EXPECT_EQ(status_line(shown()), " Undone: 1 program");

  write_file(dir_ / "MENU.EXE", "MZ");
  write_file(dir_ / "MENU.QTV", "2\r\nshared\r\n");
  run([](scripted_terminal& t) { t.push_keys("\\MENU.COM\r Ry"); });
  EXPECT_EQ(record("MENU.QTV"), "2\r\nshared\r\n");
  EXPECT_EQ(status_line(shown()).find(" Nothing removed: MENU.QTV is MENU.EXE's too"), 0U)
      << status_line(shown());
}

// A Ctrl-C that comes while the removals run ends them before the next: none here, as it came
// before the first.
TEST_F(browse_screen_test, a_stop_ends_the_removals_before_the_next) {
  term_.push_keys(" G Ry");
  term_.push_ctrl_break();
  const testing::working_directory_guard back;
  EXPECT_THROW(run_browse(kit_, {dir_.path(), only_}), ctrl_break);
  EXPECT_EQ(record("BACKUP.QTV"), "5\r\nNightly backup\r\n");
  EXPECT_EQ(record("DOOR.QTV"), "xx\r\n");
}

// A Ctrl-C that comes while the undo of a batch writes ends it before the next record.
TEST_F(browse_screen_test, a_stop_ends_the_undo_before_the_next_record) {
  write_record(dir_ / "MENU.QTV", "2\r\nmenu\r\n");
  const auto keys = [](scripted_terminal& t) {
    t.push_keys("  L4");  // BACKUP.EXE and MENU.COM
    t.push_key(key::enter);
    t.push_keys("both");
    t.push_key(key::enter);
    t.push_key(key::enter);
  };
  EXPECT_THROW(run(keys, {{nullptr,
                           [](scripted_terminal& t) {
                             t.push_keys("u");
                             t.push_ctrl_break();
                           }}}),
               ctrl_break);
  EXPECT_EQ(record("BACKUP.QTV"), "4\r\nboth\r\n");
  EXPECT_EQ(record("MENU.QTV"), "4\r\nboth\r\n");
}

// In a window wider than the walk's, a click beside the walk's edit window is no click: the
// comment's first key still replaces it, as in the walk.
TEST_F(browse_screen_test, a_click_beside_the_walks_edit_window_is_no_click) {
  scripted_terminal wide(rows, true, 120);
  kit k(wide);
  wide.push_key(key::enter);
  wide.push_key(key::enter);  // level 5 kept
  wide.push_click(5, 6);
  wide.push_keys("X");
  wide.push_key(key::enter);
  wide.push_key(key::enter);
  int quits = 0;
  wide.on_empty = [&](scripted_terminal& t) {
    if (++quits > 1) throw std::logic_error("q did not end the browse screen");
    t.push_key('q');
  };
  const testing::working_directory_guard back;
  run_browse(k, {dir_.path(), only_});
  EXPECT_EQ(record("BACKUP.QTV"), "5\r\nX\r\n");
}

}  // namespace
}  // namespace quintavo
