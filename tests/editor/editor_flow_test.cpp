// SPDX-License-Identifier: GPL-3.0-or-later
// The editor flow on the scripted terminal over a scratch run directory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "editor/editor.h"
#include "editor/row_text.h"
#include "platform/bounded_lock.h"
#include "platform/io_error.h"
#include "platform/run_notes.h"
#include "screen/fatal.h"
#include "screen/keys.h"
#include "screen/kit.h"
#include "support/terminal_scripted.h"

namespace quintavo {
namespace {

namespace fs = std::filesystem;

// Code page 437's middle dot, which the fields show in cells that hold no text. An offered level
// of 1 in the two-cell level field therefore reads as "1" and one dot. The cast is needed because
// 250 does not fit a signed char.
constexpr char dot = static_cast<char>(250);

// Goes through unsigned char so that bytes above 127 become codes from 128 to 255 and not negative
// numbers. A '\r' in the text ends a field just as the `enter` constant does, so typed("7\r") is a
// whole answer to the level field.
std::vector<int> typed(std::string_view text) {
  std::vector<int> keys;
  for (char c : text) keys.push_back(static_cast<unsigned char>(c));
  return keys;
}

// Takes `a` by value and appends to that copy, so the shared constants below can stand on either
// side without being changed. typed("99") + esc gives three codes, in typing order.
std::vector<int> operator+(std::vector<int> a, const std::vector<int>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const std::vector<int> enter = {key::enter};
const std::vector<int> esc = {key::esc};
const std::vector<int> backspace = {key::backspace};

// The expected screen, painted cell by cell from the screen-by-row description.
struct painter {
  screen s;
  // Starts from blanks in 0x0F with the third member of the cell, the console flag, false.
  // Comparisons include that flag, so a blank the editor left through console output differs from
  // one painted here even where both look the same.
  explicit painter(int rows = 25) : s(rows) {
    for (int row = 1; row <= rows; ++row)
      for (int column = 1; column <= screen_columns; ++column)
        s.at(column, row) = {' ', 0x0F, false};
  }
  // Columns and rows count from 1. The text runs to the right from `column` and does not wrap, so
  // the caller must keep it within the row. Bytes are code page 437 cells, not UTF-8, and later
  // calls overwrite what earlier ones painted.
  painter& text(int column, int row, std::uint8_t attr, std::string_view t) {
    for (char c : t) s.at(column++, row) = {static_cast<std::uint8_t>(c), attr, false};
    return *this;
  }
  painter& repeat(int column, int row, std::uint8_t attr, int count, std::uint8_t ch) {
    return text(column, row, attr,
                std::string(static_cast<std::size_t>(count), static_cast<char>(ch)));
  }
  painter& console(int column, int row, std::string_view t) {
    for (char c : t)
      s.at(column++, row) = {static_cast<std::uint8_t>(c), console_text_attribute, true};
    return *this;
  }
  // The ground of the closing screen: blanks in the console attribute with the console flag set.
  // Text painted over it with text() has the flag cleared again, so the two kinds of cell stay
  // distinct in the comparison.
  painter& console_cleared() {
    for (int row = 1; row <= s.rows(); ++row)
      for (int column = 1; column <= screen_columns; ++column)
        s.at(column, row) = {' ', console_text_attribute, true};
    return *this;
  }
  // Start-up: the titled box on white on black.
  painter& box() {
    // The top edge must come to 51 cells: the corner at 15, 19 bars in 16 to 34, the ten-character
    // title in 35 to 44, 20 bars in 45 to 64 and the corner at 65. The rows below have 49 cells
    // between the same two borders.
    text(15, 3, 0x4C, "\xC9").repeat(16, 3, 0x4C, 19, 205).text(35, 3, 0x4F, " Quintavo ");
    repeat(45, 3, 0x4C, 20, 205).text(65, 3, 0x4C, "\xBB");
    for (int row = 4; row <= 10; ++row)
      text(15, row, 0x4C, "\xBA").repeat(16, row, 0x4E, 49, ' ').text(65, row, 0x4C, "\xBA");
    return text(15, 11, 0x4C, "\xC8").repeat(16, 11, 0x4C, 49, 205).text(65, 11, 0x4C, "\xBC");
  }
  // What a cycle writes before its fields: banner, name line, legend.
  painter& cycle(std::string_view name) {
    // Call this after box(), since the name line lies on the box's interior and box() would blank
    // it. "Filename : " takes 11 cells from column 19, so a name starts at column 30, which is
    // where the tests read it. The 12 blanks behind the name belong to the expected output.
    text(58, 1, 0x0F, "Quintavo v1.4 by KESTOB");
    text(19, 7, 0x4E, "Filename : " + std::string(name) + std::string(12, ' '));
    text(18, 13, 0x0F, "Levels :").text(22, 15, 0x0F, "0  : Not Executable");
    return text(20, 16, 0x0F, "1-9  : User Levels")
        .text(21, 17, 0x0F, "10  : Only Rem-Sysop can Execute Prg");
  }
};

// Scans row by row and stops at the first cell that differs in character, attribute or console
// flag, then prints that row from both screens. An empty result means that no cell within the
// expected screen's bounds differs.
std::string differences(const screen& actual, const screen& expected) {
  for (int row = 1; row <= expected.rows(); ++row)
    for (int column = 1; column <= screen_columns; ++column)
      if (!(actual.at(column, row) == expected.at(column, row))) {
        std::ostringstream out;
        out << "first difference at column " << column << ", row " << row << "\nactual:\n"
            << snapshot(actual, row, row) << "expected:\n"
            << snapshot(expected, row, row);
        return out.str();
      }
  return {};
}

// Binding both arguments to references evaluates them once, although the comparison and the
// message both use them. The message is built on failure alone, and the do-while makes the macro a
// single statement that takes its own semicolon.
#define EXPECT_SCREEN(actual, expected)                                                   \
  do {                                                                                    \
    const screen& actual_ = (actual);                                                     \
    const screen& expected_ = (expected);                                                 \
    EXPECT_TRUE(actual_.cells() == expected_.cells()) << differences(actual_, expected_); \
  } while (0)

class editor_flow : public ::testing::Test {
 protected:
  // What happens at one moment when the editor has run out of input: the look first, then the
  // keys, then the Ctrl-Break, then the raw bytes. A step may leave its keys empty and have `look`
  // queue input itself, as the resize test does.
  struct step {
    std::vector<int> keys;
    std::function<void()> look = {};  // runs on the screen shown while the editor waits
    bool ctrl_break = false;
    std::string bytes = {};  // then these, as the terminal sends them (pastes included)
  };

  void SetUp() override {
    saved_cwd_ = fs::current_path();
    // mkdtemp replaces the X's in place, so this must be a writable array. The closing screen
    // prints the run directory in an 80-column row: "/tmp/qe-XXXXXX/run" is 18 characters, so that
    // line, whose last part starts at column 27, ends at column 67.
    char pattern[] = "/tmp/qe-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    run_ = root_ / "run";
    start_ = root_ / "start";
    fs::create_directory(run_);
    fs::create_directory(start_);
    // The editor starts in a directory other than its run directory, so the tests can tell from
    // the current directory whether it went back at the end or stopped where it was working.
    fs::current_path(start_);
    if (const char* old = std::getenv("OTHERRUN")) saved_otherrun_ = old;
    setenv("OTHERRUN", run_.c_str(), 1);
  }

  // The order matters. Several tests end with the process still inside the run directory, so it
  // leaves first; then a mounted tmpfs is detached, because a mount point cannot be removed; the
  // tree goes last. Both spellings of the variable are dealt with, since one test sets the
  // lower-case one.
  void TearDown() override {
    fs::current_path(saved_cwd_);
    if (mounted_) umount2(run_.c_str(), MNT_DETACH);
    if (saved_otherrun_)
      setenv("OTHERRUN", saved_otherrun_->c_str(), 1);
    else
      unsetenv("OTHERRUN");
    unsetenv("otherrun");
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // Replaces whatever the file held. The temporary stream is destroyed at the end of the
  // statement, which flushes and closes it, so the bytes are there for the editor or for a
  // following read.
  void write_file(const std::string& name, std::string_view bytes) {
    std::ofstream(run_ / name, std::ios::binary) << bytes;
  }
  // A missing file gives nullopt and an empty one gives an empty string, so an expectation can
  // tell "no record was saved" from "an empty record was saved".
  std::optional<std::string> read_file(const std::string& name) {
    std::ifstream in(run_ / name, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The set makes comparisons independent of the directory's order. Tests that compare it whole
  // also notice a file left behind by a save, not just a missing or unwanted record.
  std::set<std::string> run_names() {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(run_)) names.insert(e.path().filename().string());
    return names;
  }

  // Installs the callback that the terminal runs when its input queue is empty. Each call takes
  // one step, so a step's look sees the screen before that step's keys have any effect. The index
  // is checked before use: an editor that asks for more input than scripted fails the test instead
  // of reading past the vector. Resetting the index lets one test run several scripts.
  void script(std::vector<step> steps) {
    steps_ = std::move(steps);
    next_step_ = 0;
    term_.on_empty = [this](scripted_terminal& t) {
      ASSERT_LT(next_step_, steps_.size()) << "the editor wants more keys than the script has";
      const step& s = steps_[next_step_++];
      if (s.look) s.look();
      for (int code : s.keys) t.push_key(code);
      if (s.ctrl_break) t.push_ctrl_break();
      if (!s.bytes.empty()) t.push_bytes(s.bytes);
    };
  }
  // The callback catches an editor that wants too many keys; this comparison catches one that
  // wants too few. Without it, the expectations inside the looks of unreached steps would be
  // skipped in silence.
  void run() {
    run_editor(kit_, state_);
    EXPECT_EQ(next_step_, steps_.size()) << "the editor ended before the script did";
  }
  // Returns the number carried by the error so that callers can compare it with a dos_error value.
  // A normal return is recorded as a failure and gives 0; exceptions of other types pass through
  // to the test.
  int run_expecting_io_error() {
    try {
      run_editor(kit_, state_);
    } catch (const io_error& e) {
      return e.number();
    }
    ADD_FAILURE() << "no io_error";
    return 0;
  }

  const screen& shown() const { return *term_.shown(); }
  // The level field on row 5 has two cells, columns 40 and 41; the comment field on row 6 has
  // twenty, columns 40 to 59. Expected strings must include the dots that fill the field up to
  // that width.
  std::string field_row(int row) const { return row_text(shown(), row, 40, row == 5 ? 41 : 59); }

  fs::path saved_cwd_, root_, run_, start_;
  std::optional<std::string> saved_otherrun_;
  bool mounted_ = false;
  std::vector<step> steps_;
  std::size_t next_step_ = 0;
  // Declared before kit_, which is constructed from it: members are initialised in declaration
  // order. The terminal, the kit and the state live for a whole test, so beeps and state carry
  // from one case of a loop to the next unless the test resets them or takes a baseline.
  scripted_terminal term_{25, true};
  kit kit_{term_};
  editor_state state_;
};

// The screen while the first file's level is entered, cell by cell.
TEST_F(editor_flow, first_screen_is_the_fixed_screen_with_the_cycle_and_the_level_field) {
  struct case_ {
    std::optional<std::string> record;
    std::string field;  // the level field as drawn
  };
  for (const case_& c : {case_{std::nullopt, std::string("1") + dot},
                         case_{"4\r\nNightly backup\r\n", std::string("4") + dot}}) {
    SCOPED_TRACE(c.record ? "with a record" : "without a record");
    // The directory is made anew for each case, since a record left by the case before would
    // change the values offered. It can be replaced because the previous run ended with the
    // current directory back in start_.
    fs::remove_all(run_);
    fs::create_directory(run_);
    write_file("BACKUP.EXE", "MZ");
    if (c.record) write_file("BACKUP.QTV", *c.record);
    term_.on_empty = {};
    painter expected;
    expected.box().cycle("BACKUP.EXE");
    expected.text(19, 5, 0x4F, "Enter the User Level").text(40, 5, 0x1F, c.field);
    expected.text(1, 22, 0x0F,
                  "Enter the User Level needed to Execute BACKUP.EXE" + std::string(12, ' '));
    if (c.record) {
      // With a record, the stored comment is already previewed while the level is being entered:
      // 14 characters of text and 6 dots fill the 20 cells. Without one, row 6 of the box stays
      // blank at this point.
      expected.text(26, 6, 0x4F, "Enter Comment");
      expected.text(40, 6, 0x1F, "Nightly backup" + std::string(6, dot));
    }
    bool looked = false;
    // The three Escs do different things: the first two leave the level and comment fields, and
    // the third, at the prompt, ends the editor without saving. That is why the record count
    // afterwards must equal what the case began with.
    script({{esc,
             [&] {
               looked = true;
               EXPECT_SCREEN(shown(), expected.s);
               EXPECT_EQ(term_.cursor_column(), 40);
               EXPECT_EQ(term_.cursor_row(), 5);
             }},
            {esc},
            {esc}});
    run();
    EXPECT_TRUE(looked);
    EXPECT_EQ(run_names().count("BACKUP.QTV"), c.record ? 1u : 0u);
  }
}

// The walk runs for hours: the wait for locks is bounded for the work of each key, not once for
// the run. With the bound spent before the prompt, the save its Enter starts waits again.
TEST_F(editor_flow, the_key_at_the_prompt_gives_its_save_the_whole_lock_bound_again) {
  write_file("tool.exe", "MZ");
  write_file("TOOL.QTV", "3\r\nkept\r\n");
  write_file("OTHER", "");
  // Held by other descriptors, as another process would hold them.
  const int other = ::open((run_ / "OTHER").c_str(), O_RDONLY | O_CLOEXEC);
  const int directory = ::open(run_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  ASSERT_EQ(::flock(directory, LOCK_EX | LOCK_NB), 0);
  // flock locks belong to the open file description. Opening OTHER a second time gives a
  // description that conflicts with the exclusive lock above, while locking through `other` itself
  // would merely convert its own lock.
  const int mine = ::open((run_ / "OTHER").c_str(), O_RDONLY | O_CLOEXEC);
  // This wait is bound to fail, which uses up the bound before the editor starts. The editor then
  // loads the record with the bound spent, and the look at the third step confirms that it is
  // still spent when the prompt appears.
  ASSERT_EQ(lock_bounded(mine, lock_mode::shared, lock_target::record), lock_state::waited_out);
  ASSERT_TRUE(lock_bound_spent());
  // Checked before the run so that the note found afterwards must come from the editor. Without
  // this line, a note set by the wait above would let the test pass even if the save did not wait.
  ASSERT_FALSE(noted(run_note::waiting_for_lock));
  script({{enter}, {enter}, {enter, [] { EXPECT_TRUE(lock_bound_spent()); }}});
  run();
  EXPECT_EQ(read_file("TOOL.QTV"), "3\r\nkept\r\n");
  // The save waited for the directory's lock (over a quarter of a second) before it went on.
  EXPECT_TRUE(noted(run_note::waiting_for_lock));
  ::close(mine);
  ::close(directory);
  ::close(other);
}

TEST_F(editor_flow, whole_cycle_saves_the_record_and_ends_on_the_closing_screen) {
  struct case_ {
    const char* what;
    std::optional<std::string> record;
    std::vector<int> level_keys, comment_keys;
    std::string saved;
  };
  // The first typed character replaces the offered value: "7" over an offered 1 saves 7 and not
  // 17, and "0" over 3 saves 0. Esc in a field keeps what was typed, unlike Esc at the prompt.
  // Deleting the offered level and pressing Enter saves 0, not the default of 1.
  const std::vector<case_> cases = {
      {"typed values", std::nullopt, typed("7\r"), typed("hello\r"), "7\r\nhello\r\n"},
      {"offered values", std::nullopt, enter, enter, "1\r\n\r\n"},
      {"Esc in both fields", std::nullopt, typed("99") + esc, typed("x") + esc, "99\r\nx\r\n"},
      {"stored values", "3\r\nkept\r\n", enter, enter, "3\r\nkept\r\n"},
      {"stored values replaced", "3\r\nkept\r\n", typed("0\r"), typed("new\r"), "0\r\nnew\r\n"},
      {"empty level", std::nullopt, {key::del, key::enter}, enter, "0\r\n\r\n"},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(run_);
    fs::create_directory(run_);
    write_file("tool.exe", "MZ");
    if (c.record) write_file("TOOL.QTV", *c.record);
    script({{c.level_keys},
            {c.comment_keys},
            {enter, [&] {
               // The prompt covers the message; the cursor waits just after it.
               EXPECT_EQ(
                   row_text(shown(), 22, 1, 65),
                   "-> Enter to Accept,BackSpace to Change,Esc to Exit" + std::string(15, ' '));
               EXPECT_TRUE(shown().at(1, 22).console && shown().at(65, 22).console);
               EXPECT_EQ(term_.cursor_column(), 66);
               EXPECT_EQ(term_.cursor_row(), 22);
             }}});
    run();
    EXPECT_EQ(read_file("TOOL.QTV"), c.saved);
    EXPECT_EQ(fs::current_path(), start_);
    // The closing lines stand on rows 1, 3 and 5, and the cursor is left below them at the start
    // of row 8.
    EXPECT_EQ(kit_.cursor_column(), 1);
    EXPECT_EQ(kit_.cursor_row(), 8);
  }
}

TEST_F(editor_flow, accepted_fields_show_their_accepted_look_at_the_prompt) {
  write_file("TOOL.EXE", "MZ");
  // While a field is being edited its cells are 0x1F and its label 0x4F; once accepted they turn
  // to 0x30 and 0x4E. Both fields are read at the prompt, when neither is being edited any longer,
  // and the last cell of the comment field shows that the colour covers the dots too.
  script({{typed("7\r")}, {typed("hello\r")}, {enter, [&] {
                                                 EXPECT_EQ(field_row(5), std::string("7") + dot);
                                                 EXPECT_EQ(shown().at(40, 5).attr, 0x30);
                                                 EXPECT_EQ(shown().at(19, 5).attr, 0x4E);
                                                 EXPECT_EQ(field_row(6),
                                                           "hello" + std::string(15, dot));
                                                 EXPECT_EQ(shown().at(59, 6).attr, 0x30);
                                                 EXPECT_EQ(shown().at(26, 6).attr, 0x4E);
                                               }}});
  run();
}

TEST_F(editor_flow, backspace_at_the_prompt_offers_the_stored_or_the_entered_values_again) {
  struct case_ {
    std::optional<std::string> record;
    std::string level_again;    // the level field at the second attempt
    std::string preview_again;  // row 6 from column 40 at the second attempt
    std::string saved;
  };
  // With a record, Backspace reads the stored values again, so the typed 9 and "new" are dropped
  // and 4 and "stored" come back. Without one there is nothing to read and the typed values are
  // offered again. Two more Enters then accept whatever is offered, and that is what must be
  // saved.
  const std::vector<case_> cases = {
      {"4\r\nstored\r\n", std::string("4") + dot, "stored" + std::string(14, dot),
       "4\r\nstored\r\n"},
      {std::nullopt, std::string("9") + dot, "new" + std::string(17, dot), "9\r\nnew\r\n"},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.record ? "with a record" : "without a record");
    fs::remove_all(run_);
    fs::create_directory(run_);
    write_file("PROG.EXE", "MZ");
    if (c.record) write_file("PROG.QTV", *c.record);
    script({{typed("9\r")},
            {typed("new\r")},
            {backspace},
            {enter,
             [&] {
               EXPECT_EQ(field_row(5), c.level_again);
               EXPECT_EQ(field_row(6), c.preview_again);
               // Going back for a second attempt is still the same file, so it must not be counted
               // twice.
               EXPECT_EQ(state_.file_count, 1);
             }},
            {enter},
            {enter}});
    run();
    EXPECT_EQ(read_file("PROG.QTV"), c.saved);
  }
}

TEST_F(editor_flow, level_carries_within_a_pass_and_comment_does_not) {
  write_file("FIRST.EXE", "MZ");
  write_file("SECOND.EXE", "MZ");
  write_file("THIRD.COM", "MZ");
  // The directory decides whether FIRST or SECOND is offered first, so the name is taken from the
  // screen. The ten columns from 30 hold either name, and cutting at the dot drops the extension
  // and the blank behind the shorter one.
  std::string first_name;
  script({{typed("6\r"), [&] { first_name = row_text(shown(), 7, 30, 39); }},
          {typed("c\r")},
          {enter},
          {enter,
           [&] {
             // The 6 was typed for the other .EXE file and is offered here because this file has
             // no record. THIRD.COM belongs to the next pass, where the offered level is 1 again.
             EXPECT_EQ(field_row(5), std::string("6") + dot);
             // No record: row 6 still shows the previous file's accepted comment field.
             EXPECT_EQ(field_row(6), "c" + std::string(19, dot));
             EXPECT_EQ(shown().at(40, 6).attr, 0x30);
             // From the second cycle on the message stands in the console text attribute.
             EXPECT_TRUE(shown().at(1, 22).console);
           }},
          {typed("d\r"), [&] { EXPECT_EQ(field_row(6), std::string(20, dot)); }},
          {enter},
          {enter, [&] { EXPECT_EQ(field_row(5), std::string("1") + dot); }},
          {enter},
          {enter}});
  run();
  const std::string first = first_name.substr(0, first_name.find('.'));
  const std::string second = first == "FIRST" ? "SECOND" : "FIRST";
  EXPECT_EQ(read_file(first + ".QTV"), "6\r\nc\r\n");
  EXPECT_EQ(read_file(second + ".QTV"), "6\r\nd\r\n");
  EXPECT_EQ(read_file("THIRD.QTV"), "1\r\n\r\n");
}

TEST_F(editor_flow, esc_at_the_prompt_saves_nothing_and_skips_the_remaining_passes) {
  write_file("A.EXE", "MZ");
  write_file("B.COM", "MZ");
  write_file("C.BAT", "MZ");
  // Three steps are enough although three files exist: after the Esc, neither the .COM pass nor
  // the .BAT pass may ask for a key. A pass that still ran would find the script empty and fail
  // the test.
  script({{typed("5\r")}, {typed("gone\r")}, {esc}});
  run();
  EXPECT_EQ(run_names(), (std::set<std::string>{"A.EXE", "B.COM", "C.BAT"}));
  EXPECT_TRUE(state_.quit);
  EXPECT_EQ(fs::current_path(), start_);
  // No no-files line after an Esc.
  EXPECT_EQ(row_text(kit_.grid(), 1, 1, 80), std::string(80, ' '));
}

// Alt with a character is also what Esc and a key typed quickly give: at the prompt it is the
// Esc, and nothing is saved; Alt with a cursor key still confirms.
TEST_F(editor_flow, alt_with_a_character_at_the_prompt_is_esc) {
  const struct {
    int answer;
    bool saved;
  } cases[] = {
      {key::alt_d, false},     {key::scan + 21, false},   // Alt+Y
      {key::scan + 28, false}, {key::scan + 120, false},  // Alt+Enter, Alt+1
      {key::scan + 152, true}, {key::scan + 104, true},   // Alt+Up, Alt+F1
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    fs::remove_all(run_);
    fs::create_directory(run_);
    write_file("ONE.EXE", "MZ");
    // Some answers set the quit flag and others must leave it clear, so it is cleared here to make
    // sure that the value read below comes from this case's run.
    state_ = {};
    script({{typed("2\r")}, {typed("one\r")}, {{c.answer}}});
    run();
    EXPECT_EQ(state_.quit, !c.saved);
    EXPECT_EQ(read_file("ONE.QTV"),
              c.saved ? std::optional<std::string>("2\r\none\r\n") : std::nullopt);
  }
}

// Shrunk below 80x22 at the prompt and in a field: keys go nowhere, and the screen comes back.
TEST_F(editor_flow, a_window_too_small_takes_no_key_and_the_screen_comes_back_whole) {
  write_file("A.EXE", "MZ");
  std::optional<screen> at_prompt;
  std::optional<screen> in_field;
  script({{{},
           [&] {
             // Copied, because shown() refers to a screen that later output changes. The resize is
             // queued before the keys so that "9" and Enter arrive when the window is already too
             // small; had they counted, the restored field would not match this copy.
             in_field = shown();
             term_.push_resize(60, 20);
             term_.push_keys("9\r");
           }},
          {{},
           [&] {
             EXPECT_EQ(shown().columns(), 60) << "the line of a window too small";
             term_.push_resize(80, 25);
           }},
          {typed("5\r"), [&] { EXPECT_SCREEN(shown(), *in_field); }},
          {typed("gone\r")},
          {{},
           [&] {
             at_prompt = shown();
             // The width is sufficient here and the height is one row short of 22, so one
             // dimension alone must be enough to block keys. Either of the two Enters would
             // confirm the record if it reached the prompt.
             term_.push_resize(80, 21);
             term_.push_keys("\r\r");
           }},
          {{},
           [&] {
             EXPECT_EQ(shown().rows(), 21);
             term_.push_resize(80, 25);
           }},
          {esc, [&] { EXPECT_SCREEN(shown(), *at_prompt); }}});
  run();
  ASSERT_TRUE(at_prompt.has_value());
  EXPECT_EQ(run_names(), (std::set<std::string>{"A.EXE"})) << "the unseen Enter saved nothing";
}

// A file's name is text of the locale, shown in code page 437; its record keeps the name's bytes.
TEST_F(editor_flow, a_name_is_shown_through_the_locales_decoding) {
  if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) GTEST_SKIP() << "no C.UTF-8 locale";
  struct case_ {
    std::string file;
    std::string shown;  // as CP437 cells
    std::string record;
  };
  // The three names cover a letter that code page 437 has, at 0x90; a character it lacks, shown as
  // "?"; and a byte that is not valid UTF-8, shown as the four characters \xFF. Two literals are
  // split after the escape because the C that follows is a hexadecimal digit and would otherwise
  // be read as part of it.
  const std::vector<case_> cases{
      {"\xC3\x89"
       "CHECS.EXE",
       "\x90"
       "CHECS.EXE",
       "\xC3\x89"
       "CHECS.QTV"},
      {"\xE6\x97\xA5.EXE", "?.EXE", "\xE6\x97\xA5.QTV"},
      {"A\xFF.EXE", "A\\xFF.EXE", "A\xFF.QTV"},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.shown);
    fs::remove_all(run_);
    fs::create_directory(run_);
    write_file(c.file, "MZ");
    const std::string line = "Filename : " + c.shown;
    const std::string message = "Enter the User Level needed to Execute " + c.shown;
    script({{typed("4\r"),
             [&] {
               EXPECT_EQ(row_text(shown(), 7, 19, 18 + static_cast<int>(line.size())), line);
               EXPECT_EQ(shown().at(19, 7).attr, 0x4E);
               EXPECT_EQ(row_text(shown(), 22, 1, static_cast<int>(message.size())), message);
               EXPECT_EQ(shown().at(1, 22).attr, 0x0F);
             }},
            {enter},
            {enter}});
    run();
    EXPECT_EQ(read_file(c.record), "4\r\n\r\n");
  }
  // The locale is a setting of the whole process, so it is put back for the tests that run after
  // this one.
  std::setlocale(LC_CTYPE, "C");
}

TEST_F(editor_flow, a_key_without_a_character_at_the_prompt_confirms_as_one_key_press) {
  for (int confirm :
       {key::left, key::f1, key::f12, key::del, key::keypad_centre, static_cast<int>('x')}) {
    SCOPED_TRACE(confirm);
    fs::remove_all(run_);
    fs::create_directory(run_);
    write_file("ONE.EXE", "MZ");
    write_file("TWO.COM", "MZ");
    // If part of the confirming key were left in the queue, it would reach TWO.COM's level field
    // ahead of the 3. The next file's name on the screen and its saved record together show that
    // the key was taken whole.
    script({{typed("2\r")},
            {typed("one\r")},
            {{confirm}},
            // The next key is the next file's, not the rest of the one before.
            {typed("3\r"), [&] { EXPECT_EQ(row_text(shown(), 7, 30, 36), "TWO.COM"); }},
            {typed("two\r")},
            {enter}});
    run();
    EXPECT_EQ(read_file("ONE.QTV"), "2\r\none\r\n");
    EXPECT_EQ(read_file("TWO.QTV"), "3\r\ntwo\r\n");
  }
}

TEST_F(editor_flow, a_paste_never_confirms_a_record_nor_spills_into_the_next_program) {
  write_file("ONE.EXE", "MZ");
  write_file("TWO.COM", "MZ");
  // The markers of bracketed paste surround the text, which lets the editor tell these carriage
  // returns from typed Enters. The same bytes are sent twice: into the comment field, which takes
  // the text, and at the prompt, which refuses it.
  const std::string three_lines = "\x1b[200~first note\rsecond note\rthird\r\x1b[201~";
  script({{typed("2\r")},
          {{}, {}, false, three_lines},
          {enter,
           [&] {
             // Still in the comment field, the lines run together; nothing saved.
             EXPECT_EQ(field_row(6), "notesecond notethird");
             // The joined text has 10 + 11 + 5 = 26 characters and the field shows 20, so it has
             // scrolled by six and "first " is out of sight. The cursor stands just past the last
             // cell. The saved record must still hold all 26.
             EXPECT_EQ(term_.cursor_column(), 60);
             EXPECT_EQ(term_.cursor_row(), 6);
             EXPECT_EQ(run_names().count("ONE.QTV"), 0u);
             EXPECT_EQ(term_.beeps(), 0);
           }},
          {{}, {}, false, three_lines},
          {enter,
           [&] {
             // At the prompt the paste was refused with one beep, and the prompt still waits.
             EXPECT_EQ(term_.beeps(), 1);
             EXPECT_EQ(row_text(shown(), 22, 1, 50),
                       "-> Enter to Accept,BackSpace to Change,Esc to Exit");
             EXPECT_EQ(term_.cursor_column(), 66);
             EXPECT_EQ(run_names().count("ONE.QTV"), 0u);
           }},
          {esc, [&] { EXPECT_EQ(row_text(shown(), 7, 30, 36), "TWO.COM"); }},
          {esc},
          {esc}});
  run();
  EXPECT_EQ(read_file("ONE.QTV"), "2\r\nfirst notesecond notethird\r\n");
  EXPECT_EQ(read_file("TWO.QTV"), std::nullopt);
}

TEST_F(editor_flow, closing_screen_shows_the_no_files_line_by_the_last_pass_count) {
  struct case_ {
    std::vector<std::string> files;
    bool no_files_line;
  };
  // The line depends on the count of the last pass, which is .BAT. A.EXE and B.COM are both
  // offered and saved in the second case, yet the line still appears; a lone C.BAT suppresses it.
  const std::vector<case_> cases = {
      {{}, true},
      {{"A.EXE", "B.COM"}, true},
      {{"C.BAT"}, false},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.files));
    fs::remove_all(run_);
    fs::create_directory(run_);
    std::vector<step> steps;
    for (const auto& f : c.files) {
      write_file(f, "MZ");
      // Each file takes three Enters: one for the level, one for the comment and one at the
      // prompt. With no files the script stays empty and the editor must finish without asking for
      // a key.
      steps.push_back({enter});
      steps.push_back({enter});
      steps.push_back({enter});
    }
    script(steps);
    run();

    painter expected;
    expected.console_cleared();
    if (c.no_files_line) {
      expected.text(1, 1, 3, "No ")
          .text(4, 1, 15, ".EXE")
          .text(8, 1, 3, " , ")
          .text(11, 1, 15, ".COM");
      expected.text(15, 1, 3, " and/or ").text(23, 1, 15, ".BAT");
      expected.text(27, 1, 3, " Files in " + run_.string() + " but anyway :");
    }
    expected.text(1, 3, 3, "Thanx for Using ")
        .text(17, 3, 15, "Quintavo")
        .text(25, 3, 3, " for SP");
    const std::string mail(author_mail());
    expected.text(1, 5, 3, "If you Enjoy using ").text(20, 5, 15, "Quintavo");
    expected.text(28, 5, 3, " then Mail Me at : ").text(47, 5, 15, mail);
    // The text behind the address has no fixed column. It starts at 47 plus the length of what
    // author_mail() returns, so the expectation follows that value.
    expected.text(47 + static_cast<int>(mail.size()), 5, 3, " (27 MC)");
    EXPECT_SCREEN(kit_.grid(), expected.s);
    EXPECT_EQ(kit_.cursor_column(), 1);
    EXPECT_EQ(kit_.cursor_row(), 8);
    EXPECT_EQ(fs::current_path(), start_);
  }
}

TEST_F(editor_flow, run_directory_that_cannot_be_entered_ends_with_the_box_showing) {
  struct case_ {
    std::function<void()> environment;
    int number;
    std::string run_directory;
  };
  const std::string missing = (root_ / "missing").string();
  // Paths with a drive letter fail with invalid_drive, with or without a directory behind it. An
  // empty OTHERRUN falls back to the default directory, and so does an unset one even when
  // lower-case `otherrun` names a directory that exists, because the variable's name is matched by
  // case.
  const std::vector<case_> cases = {
      {[&] { setenv("OTHERRUN", missing.c_str(), 1); }, dos_error::path_not_found, missing},
      {[&] { setenv("OTHERRUN", "C:\\SP\\OTHERRUN", 1); }, dos_error::invalid_drive,
       "C:\\SP\\OTHERRUN"},
      {[&] { setenv("OTHERRUN", "D:", 1); }, dos_error::invalid_drive, "D:"},
      {[&] { setenv("OTHERRUN", "", 1); }, dos_error::path_not_found, "\\sp\\otherrun"},
      {[&] {
         unsetenv("OTHERRUN");
         setenv("otherrun", run_.c_str(), 1);
       },
       dos_error::path_not_found, "\\sp\\otherrun"},
  };
  // The fallback cases rely on the default directory being absent. If it could be entered, the
  // editor would go on into a real directory instead of failing with path_not_found.
  if (fs::exists("/sp")) GTEST_SKIP() << "/sp exists here, so the default run directory might too";
  for (const case_& c : cases) {
    SCOPED_TRACE(c.run_directory);
    c.environment();
    term_.on_empty = {};
    EXPECT_EQ(run_expecting_io_error(), c.number);
    EXPECT_EQ(state_.run_directory, c.run_directory);
    EXPECT_EQ(fs::current_path(), start_);
    // The box alone is expected: the failure comes after the start-up screen is drawn but before a
    // cycle adds the banner, name line or legend, and the closing screen is not drawn over it.
    painter expected;
    expected.box();
    EXPECT_SCREEN(kit_.grid(), expected.s);
  }
}

TEST_F(editor_flow, bad_record_ends_the_editor_before_any_key) {
  write_file("BAD.EXE", "MZ");
  write_file("BAD.QTV", "7x\r\ncomment\r\n");
  term_.on_empty = {};
  // "7x" begins with a digit but is not a number as a whole, so the load must reject it rather
  // than take the 7. The error leaves the editor where it was working, hence the run directory as
  // the current one below.
  EXPECT_EQ(run_expecting_io_error(), dos_error::invalid_numeric_format);
  EXPECT_EQ(read_file("BAD.QTV"), "7x\r\ncomment\r\n");
  EXPECT_EQ(fs::current_path(), run_);
}

// A Ctrl-C typed right behind the Enter that confirms, both waiting when the key is taken: the
// save does not happen, and neither does the next file's.
TEST_F(editor_flow, a_ctrl_break_typed_behind_the_confirming_key_comes_before_the_save) {
  write_file("A.EXE", "MZ");
  write_file("B.COM", "MZ");
  // The keys behind the Enter would be a complete answer for B.COM: level 6, comment "b" and a
  // confirmation. The Ctrl-Break is queued behind all of them and must still take effect before
  // the first save.
  script({{typed("5\r")}, {typed("text\r")}, {enter + typed("6\rb\r\r"), {}, true}});
  EXPECT_THROW(run_editor(kit_, state_), ctrl_break);
  EXPECT_EQ(run_names(), (std::set<std::string>{"A.EXE", "B.COM"}));
}

TEST_F(editor_flow, ctrl_break_saves_nothing_for_the_file_in_hand) {
  write_file("A.EXE", "MZ");
  script({{typed("5\r")}, {typed("text\r")}, {{}, {}, true}});
  // Both fields have been accepted by now, but nothing is written before the prompt is answered.
  // The interruption leaves the current directory unrestored, as an io_error during the walk does.
  EXPECT_THROW(run_editor(kit_, state_), ctrl_break);
  EXPECT_EQ(run_names(), (std::set<std::string>{"A.EXE"}));
  EXPECT_EQ(fs::current_path(), run_);
}

TEST_F(editor_flow, full_disk_during_a_save_keeps_the_old_record_whole) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  if (mount("tmpfs", run_.c_str(), "tmpfs", 0, "size=64k,mode=0755") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  // Set as soon as the mount succeeds, so that TearDown detaches it however the test ends. The
  // files must be written after the mount, which would hide earlier ones, and before the filler
  // takes the remaining space.
  mounted_ = true;
  const std::string old_record = "3\r\nold comment\r\n";
  write_file("FULL.EXE", "MZ");
  write_file("FULL.QTV", old_record);
  {
    std::ofstream filler(run_ / "filler", std::ios::binary);
    const std::string block(4096, 'x');
    // Up to 64 blocks of 4096 bytes make 256 KiB, four times the size of the file system, so the
    // loop ends through a failed write. Flushing after each block makes the failure show in the
    // stream's state at once.
    for (int i = 0; i < 64 && filler; ++i) filler.write(block.data(), block.size()), filler.flush();
  }
  script({{typed("5\r")}, {typed("new comment\r")}, {enter}});
  EXPECT_EQ(run_expecting_io_error(), dos_error::disk_write_error);
  EXPECT_EQ(read_file("FULL.QTV"), old_record);
  // The exact set shows that the failed save left no partly written file beside the old record.
  EXPECT_EQ(run_names(), (std::set<std::string>{"FULL.EXE", "FULL.QTV", "filler"}));
}

TEST_F(editor_flow, a_long_name_is_offered_and_leaves_no_trace_in_later_rows) {
  const std::string long_name = "A_PROGRAM_WITH_A_NAME_FAR_TOO_LONG_FOR_THE_OLD_SYSTEM.EXE";
  struct case_ {
    std::string first;   // offered in the .EXE pass
    std::string second;  // offered in the .COM pass
    std::string first_record;
  };
  const std::vector<case_> cases = {
      {"ABCDEFGH.EXE", "AB.COM", "ABCDEFGH.QTV"},
      {long_name, "AB.COM", "A_PROGRAM_WITH_A_NAME_FAR_TOO_LONG_FOR_THE_OLD_SYSTEM.QTV"},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.first);
    fs::remove_all(run_);
    fs::create_directory(run_);
    std::string lower = c.first;
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    write_file(lower, "MZ");
    write_file(c.second, "MZ");
    // The name line is cut to the 46 cells between column 19 and the border at 65. The long line
    // would have 11 + 57 + 12 = 80 characters and so shows the name's first 35; the short one has
    // 35 in all and is not cut.
    const std::string first_line = ("Filename : " + c.first + std::string(12, ' ')).substr(0, 46);
    script({{esc,
             [&] {
               EXPECT_EQ(row_text(shown(), 7, 19, 18 + static_cast<int>(first_line.size())),
                         first_line);
               EXPECT_EQ(shown().at(65, 7).ch, 186);
               EXPECT_EQ(shown().at(65, 7).attr, 0x4C);
               // The message for the long name needs 39 + 57 = 96 characters, more than a row
               // holds. Row 23 must stay blank, so the excess may not run on into it.
               EXPECT_EQ(row_text(shown(), 23, 1, 80), std::string(80, ' '));
             }},
            {esc},
            {enter,
             [&] {
               // The prompt and its blanks cover columns 1 to 65 of the row. The rest must be
               // blank too, or the end of a long message would remain visible beside the prompt.
               EXPECT_EQ(row_text(shown(), 22, 66, 80), std::string(15, ' '));
               EXPECT_EQ(row_text(shown(), 23, 1, 80), std::string(80, ' '));
             }},
            {esc,
             [&] {
               // The shorter name must leave nothing of the long one behind: 17 characters of text
               // and 29 blanks account for the whole 46 cells up to the border.
               EXPECT_EQ(row_text(shown(), 7, 19, 64), "Filename : AB.COM" + std::string(29, ' '));
               EXPECT_EQ(shown().at(64, 7).attr, 0x4E);
             }},
            {esc},
            {enter}});
    run();
    EXPECT_EQ(read_file(c.first_record), "1\r\n\r\n");
    EXPECT_EQ(read_file("AB.QTV"), "1\r\n\r\n");
  }
}

TEST_F(editor_flow, programs_sharing_a_name_share_one_record_and_directories_are_offered) {
  write_file("MENU.EXE", "MZ");
  write_file("menu.bat", "@echo off");
  fs::create_directory(run_ / "TOOLS.COM");
  // Nine steps for three entries in pass order: MENU.EXE, then the directory TOOLS.COM, then
  // menu.bat. The last is found by its lower-case name and shown in upper case, and both MENU
  // programs lead to MENU.QTV, which is why the values typed in the first pass are offered in the
  // third.
  script({{typed("7\r")},
          {typed("m\r")},
          {enter},
          {enter, [&] { EXPECT_EQ(row_text(shown(), 7, 30, 38), "TOOLS.COM"); }},
          {enter},
          {enter},
          {enter,
           [&] {
             // What the .EXE pass saved is what MENU.BAT shows.
             EXPECT_EQ(row_text(shown(), 7, 30, 37), "MENU.BAT");
             EXPECT_EQ(field_row(5), std::string("7") + dot);
             EXPECT_EQ(row_text(shown(), 6, 40, 59), "m" + std::string(19, dot));
           }},
          {enter},
          {enter}});
  run();
  EXPECT_EQ(read_file("MENU.QTV"), "7\r\nm\r\n");
  EXPECT_EQ(read_file("TOOLS.QTV"), "1\r\n\r\n");
  EXPECT_EQ(run_names(),
            (std::set<std::string>{"MENU.EXE", "menu.bat", "TOOLS.COM", "MENU.QTV", "TOOLS.QTV"}));
}

// A record another program changed between the load and the confirmation is not overwritten:
// one beep, the notice over the prompt's screen, then the file shown again as stored now.
TEST_F(editor_flow, a_record_changed_before_the_confirmation_is_shown_again_not_overwritten) {
  const std::vector<std::string> notice_texts = {" The record was changed by another program. ",
                                                 " Nothing was saved.", "",
                                                 " It is shown again as it is stored now. "};
  struct case_ {
    const char* what;
    std::optional<std::string> loaded, meanwhile;
    std::string level_again, comment_again;  // the fields as the file is shown again
    std::string saved;                       // once that is confirmed as shown
  };
  // The user has typed 5 and "mine" in all three cases. A record changed or created meanwhile
  // replaces those values when the file is shown again; a removed one leaves nothing to load, so
  // the typed values are offered once more and can still be saved.
  const std::vector<case_> cases = {
      {"changed", "3\r\nold\r\n", "9\r\nby a script\r\n", std::string("9") + dot,
       "by a script" + std::string(9, dot), "9\r\nby a script\r\n"},
      {"created", std::nullopt, "4\r\nmade\r\n", std::string("4") + dot,
       "made" + std::string(16, dot), "4\r\nmade\r\n"},
      {"removed", "3\r\nold\r\n", std::nullopt, std::string("5") + dot,
       "mine" + std::string(16, dot), "5\r\nmine\r\n"},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(run_);
    fs::create_directory(run_);
    write_file("MENU.EXE", "MZ");
    if (c.loaded) write_file("MENU.QTV", *c.loaded);
    std::optional<screen> at_prompt;
    int beeps = 0;
    script({{typed("5\r")},
            {typed("mine\r")},
            {enter,
             [&] {
               // The change is made inside the look, after the record was loaded and before this
               // step's Enter is queued, so the confirmation is the first to meet it. The beep
               // count is a baseline because the terminal keeps counting across the cases.
               at_prompt = shown();
               beeps = term_.beeps();
               fs::remove(run_ / "MENU.QTV");
               if (c.meanwhile) write_file("MENU.QTV", *c.meanwhile);
             }},
            {enter,
             [&] {
               EXPECT_EQ(term_.beeps(), beeps + 1);
               EXPECT_EQ(read_file("MENU.QTV"), c.meanwhile) << "saved over the change";
               // The notice's texts in four rows of the window; every cell outside the window
               // and its shadow as at the prompt.
               int top = 1;
               while (top <= 25 &&
                      row_text(shown(), top, 1, 80).find(notice_texts[0]) == std::string::npos)
                 ++top;
               // The four texts take rows top to top + 3, so 22 is the last row on which they can
               // start. The search ends at 26 when the notice is missing, and this check stops the
               // look before rows off the screen are read.
               ASSERT_LE(top, 22) << snapshot(shown(), 1, 25);
               for (std::size_t i = 0; i < notice_texts.size(); ++i) {
                 EXPECT_NE(
                     row_text(shown(), top + static_cast<int>(i), 1, 80).find(notice_texts[i]),
                     std::string::npos)
                     << snapshot(shown(), top, top + 3);
               }
               // From the frame left of the texts to the shadow right of the frame, and from the
               // title row to the shadow under the window.
               const int text_column =
                   static_cast<int>(row_text(shown(), top, 1, 80).find(notice_texts[0])) + 1;
               // The 44-character first text gives the width: two columns before it and two past
               // the column right after it, 49 in all. Deriving the window from the text's
               // position keeps the test independent of where the notice is placed.
               const int left = text_column - 2;
               const int right = text_column + static_cast<int>(notice_texts[0].size()) + 2;
               top -= 2;
               for (int row = 1; row <= 25; ++row)
                 for (int column = 1; column <= screen_columns; ++column) {
                   const bool covered =
                       row >= top && row <= top + 10 && column >= left && column <= right;
                   if (!covered && !(shown().at(column, row) == at_prompt->at(column, row)))
                     ADD_FAILURE() << "column " << column << ", row " << row << "\n"
                                   << snapshot(shown(), row, row);
                 }
             }},
            {enter,
             [&] {
               EXPECT_EQ(field_row(5), c.level_again);
               EXPECT_EQ(field_row(6), c.comment_again);
               EXPECT_EQ(row_text(shown(), 7, 19, 38), "Filename : MENU.EXE ");
               // Showing the file again after the notice is a repeat of the same cycle, so the
               // count stays at 1, as it does after Backspace.
               EXPECT_EQ(state_.file_count, 1);
             }},
            {enter},
            {enter}});
    run();
    EXPECT_EQ(read_file("MENU.QTV"), c.saved);
  }
}

}  // namespace
}  // namespace quintavo
