// SPDX-License-Identifier: GPL-3.0-or-later
// The screen at its edges in a real terminal: a window made too small and large again, a pane
// taller than a byte counts, names and glyphs of the locale.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/generated_locale.h"
#include "support/scratch_root.h"
#include "support/tmux_session.h"

namespace quintavo::e2e {
namespace {

namespace fs = std::filesystem;

const std::string binary = QUINTAVO_BINARY;
const std::string prompt = "-> Enter to Accept,BackSpace to Change,Esc to Exit";
const std::string notice_title = "Invalid Input!";

// Runs the editor in a tmux pane, sends it keys and reads back what the pane shows. As the editor
// draws in its own time, each step waits for a text to appear before the next key is sent. The
// shell around the editor leaves the exit status in a file under root_.
class screen_e2e : public scratch_root<> {
 protected:
  void SetUp() override { make_scratch_root("qscr", true); }
  void TearDown() override {
    // The session goes first, because its shell and the editor work in the directories removed
    // next.
    session_.reset();
    remove_scratch_root();
  }

  // The editor in a width x height pane with `environment` (NAME=value words), its exit
  // status written to status when it ends.
  // With `recording`, every byte the pane gets goes there too, from before the editor starts.
  void start(int width, int height, const std::string& environment = "LC_ALL=C.UTF-8",
             const std::optional<fs::path>& recording = std::nullopt) {
    // The signal for the script to start the editor. When output is recorded, the script loops
    // until this file exists, and it is created only after the recording is attached, so the first
    // bytes are caught as well.
    const fs::path go = root_ / "go";
    std::ofstream script(root_ / "session.sh");
    script << "cd " << shell_quote(start_.string()) << " || exit 1\n";
    if (recording)
      script << "while [ ! -e " << shell_quote(go.string()) << " ]; do sleep 0.02; done\n";
    // The exit status is saved as soon as the editor ends. The long sleep then keeps the pane
    // alive, so it can still be captured.
    script << "env OTHERRUN=" << shell_quote(run_.string()) << " " << environment << " "
           << shell_quote(binary) << "\n"
           << "echo $? > " << shell_quote((root_ / "status").string()) << "\n"
           << "exec sleep 600\n";
    script.close();
    session_.emplace("sh " + shell_quote((root_ / "session.sh").string()), width, height);
    if (recording) {
      session_->record_output(*recording);
      write_bytes(go, "\n");
    }
  }
  tmux_session& pane() { return *session_; }
  std::string status() {
    // Cuts the newline that echo adds, so a clean exit reads as "0". If the file does not come,
    // the words returned make the comparison fail with a readable message.
    const auto s = wait_for_file(root_ / "status");
    return s ? s->substr(0, s->find('\n')) : "(no status)";
  }

  // Polls until the pane with its colours is `want`; what it last was.
  std::string settle_on(const std::string& want) {
    std::string now;
    // At most 100 tries 50 ms apart, about five seconds. The last capture is returned even without
    // a match, so the caller's comparison can show the difference.
    for (int i = 0; i < 100; ++i) {
      now = pane().capture(true);
      if (now == want) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return now;
  }

  // Too small by `width` x `height`: the line says so, Enter and a letter are taken by nobody;
  // back at 80x25 the pane is as before, colours and all.
  void shrink_and_grow_back(int width, int height) {
    const std::string before = pane().capture(true);
    pane().resize(width, height);
    const std::string line = "The window is " + std::to_string(width) + "x" +
                             std::to_string(height) + ": it needs at least 80x22";
    // The pane may be narrower than the message, so only the part that fits is looked for. At 30x3
    // that is "The window is 30x3: it needs a".
    ASSERT_TRUE(pane().wait_for(line.substr(0, static_cast<std::size_t>(width))))
        << pane().capture();
    const std::vector<std::string> rows = lines_of(pane().capture());
    // Exactly one row may hold text, which shows that the message replaced the screen and nothing
    // of the old one is left around it.
    int lines_with_text = 0;
    for (const std::string& row : rows)
      if (row.find_first_not_of(' ') != std::string::npos) ++lines_with_text;
    EXPECT_EQ(lines_with_text, 1) << pane().capture();
    pane().press("Enter");
    pane().type("x");
    // Gives the editor time to read both keys while the window is still small. Growing it at once
    // could let them arrive on the restored screen, where they would count.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    pane().resize(80, 25);
    EXPECT_EQ(settle_on(before), before) << "the screen comes back cell for cell";
  }

  // MENU.EXE's level field given 11, out of range: the notice says so.
  void open_the_notice(int height) {
    write_bytes(run_ / "MENU.EXE", "MZ");
    start(80, height);
    ASSERT_TRUE(pane().wait_for("Enter the User Level needed to Execute MENU.EXE"))
        << pane().capture();
    pane().type("11");
    pane().press("Enter");
    ASSERT_TRUE(pane().wait_for(notice_title)) << pane().capture();
  }
  // Enter closes the notice; the pane once it is gone. Then Esc at each field and the prompt.
  std::string close_the_notice() {
    pane().press("Enter");
    std::string shown;
    // Polls until the title is gone and keeps the last capture in shown, so the check after the
    // loop judges what the loop last saw.
    for (int i = 0; i < 100 && (shown = pane().capture()).find(notice_title) != std::string::npos;
         ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(shown.find(notice_title), std::string::npos) << shown;
    return shown;
  }
  void quit() {
    // One Escape each for the level field, the comment field and the final prompt. The status must
    // then be 0.
    for (int i = 0; i < 3; ++i) pane().press("Escape");
    EXPECT_EQ(status(), "0");
  }

  std::optional<tmux_session> session_;
};

TEST_F(screen_e2e, a_window_too_small_at_the_prompt_says_so_and_an_unseen_enter_saves_nothing) {
  write_bytes(run_ / "MENU.EXE", "MZ");
  start(80, 25);
  ASSERT_TRUE(pane().wait_for("Enter the User Level needed to Execute MENU.EXE"))
      << pane().capture();
  pane().type("5");
  pane().press("Enter");
  ASSERT_TRUE(pane().wait_for("Enter the Comment for MENU.EXE")) << pane().capture();
  pane().type("hi");
  pane().press("Enter");
  ASSERT_TRUE(pane().wait_for(prompt)) << pane().capture();

  // The minimum is 80x22. 60x20 misses it both ways, 80x21 by one row and 79x40 by one column, so
  // each limit is tried by itself.
  for (const auto& [width, height] :
       std::vector<std::pair<int, int>>{{60, 20}, {80, 21}, {79, 40}}) {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    shrink_and_grow_back(width, height);
    EXPECT_FALSE(fs::exists(run_ / "MENU.QTV")) << "nothing saved while the window was small";
  }
  pane().press("Escape");
  EXPECT_EQ(status(), "0");
  EXPECT_FALSE(fs::exists(run_ / "MENU.QTV"));
}

TEST_F(screen_e2e, ctrl_c_still_stops_the_editor_while_the_window_is_too_small) {
  write_bytes(run_ / "MENU.EXE", "MZ");
  start(80, 25);
  ASSERT_TRUE(pane().wait_for("Enter the User Level needed to Execute MENU.EXE"))
      << pane().capture();
  pane().resize(50, 10);
  ASSERT_TRUE(pane().wait_for("The window is 50x10: it needs at least 80x")) << pane().capture();
  // Enter and letters are ignored in this state, but the interrupt must still end the editor, with
  // status 255 and nothing saved.
  pane().press("C-c");
  EXPECT_EQ(status(), "255");
  EXPECT_FALSE(fs::exists(run_ / "MENU.QTV"));
}

TEST_F(screen_e2e, a_window_too_small_at_the_notice_keeps_it_open_until_large_again) {
  open_the_notice(25);
  // 30x3 is smaller than the notice itself. The Enter pressed meanwhile would have closed it, so
  // finding the title afterwards proves the key was dropped.
  shrink_and_grow_back(30, 3);
  EXPECT_NE(pane().capture().find(notice_title), std::string::npos) << "Enter did not close it";
  EXPECT_NE(close_the_notice().find("Enter the User Level needed to Execute MENU.EXE"),
            std::string::npos);
  quit();
}

// 300 rows: the notice is centred, moved below row 255, and leaves nothing when it closes.
TEST_F(screen_e2e, a_pane_of_300_rows_draws_and_removes_the_notice_where_it_is) {
  open_the_notice(300);
  std::vector<std::string> rows = lines_of(pane().capture());
  ASSERT_GE(rows.size(), 300u);
  // 44 columns by 10 rows, centred: rows 145 to 154.
  EXPECT_NE(rows[144].find("╔═[■]"), std::string::npos) << rows[144];
  EXPECT_NE(rows[144].find(notice_title), std::string::npos) << rows[144];
  EXPECT_NE(rows[153].find("╚══"), std::string::npos) << rows[153];

  pane().press("C-F5");
  // The frame's bottom is at index 153 and the last row is 299, so 146 steps reach the end. The
  // other 14 must have no effect, which puts the title at index 290 and the bottom edge at 299.
  for (int i = 0; i < 160; ++i) pane().press("Down");
  pane().press("Enter");  // ends the move
  bool moved = false;
  for (int i = 0; i < 100 && !moved; ++i) {
    rows = lines_of(pane().capture());
    moved = rows.size() >= 300 && rows[290].find(notice_title) != std::string::npos;
    if (!moved) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(moved) << pane().capture();
  EXPECT_NE(rows[299].find("╚══"), std::string::npos) << rows[299];
  EXPECT_EQ(rows[144].find_first_not_of(' '), std::string::npos) << "the old place is blank";
  rows = lines_of(close_the_notice());
  ASSERT_GE(rows.size(), 300u);
  // The notice stood far below the fields, so every row from index 22 down has to be blank once it
  // has closed.
  for (std::size_t row = 22; row < 300; ++row)
    EXPECT_EQ(rows[row].find_first_not_of(' '), std::string::npos)
        << "row " << row + 1 << ": " << rows[row];
  quit();
}

TEST_F(screen_e2e, a_name_in_utf8_shows_as_its_characters_and_keeps_its_record_name) {
  // The literal is split because a hex escape takes in every hex digit after it, and the C of
  // CHECS is one.
  write_bytes(run_ /
                  "\xC3\x89"
                  "CHECS.EXE",
              "MZ");
  start(80, 25);
  ASSERT_TRUE(
      pane().wait_for("Filename : \xC3\x89"
                      "CHECS.EXE"))
      << pane().capture();
  EXPECT_TRUE(
      pane().wait_for("Enter the User Level needed to Execute \xC3\x89"
                      "CHECS.EXE"));
  pane().type("5");
  pane().press("Enter");
  ASSERT_TRUE(
      pane().wait_for("Enter the Comment for \xC3\x89"
                      "CHECS.EXE"))
      << pane().capture();
  pane().press("Enter");
  ASSERT_TRUE(pane().wait_for(prompt)) << pane().capture();
  pane().press("Enter");
  EXPECT_EQ(status(), "0");
  EXPECT_EQ(read_bytes(run_ / "\xC3\x89"
                              "CHECS.QTV"),
            "5\r\n\r\n");
}

// tmux reads a pane as UTF-8, so the bytes a one-byte locale's terminal gets are read raw.
TEST_F(screen_e2e, in_iso_8859_1_the_locales_glyphs_go_out_as_its_bytes) {
  const auto made = testing_support::generate_locale("en_US", "ISO-8859-1");
  if (!made.why_not.empty()) GTEST_SKIP() << made.why_not;
  write_bytes(run_ /
                  "\xC9"
                  "CHECS.EXE",
              "MZ");
  // The stored bytes 82, 9A and A5 must come out as E9, DC and D1, which are é, Ü and Ñ in
  // ISO-8859-1. The file itself must keep the old bytes.
  write_bytes(run_ /
                  "\xC9"
                  "CHECS.QTV",
              "3\r\nCaf\x82 \x9A\xA5\r\n");
  const std::string environment =
      "LOCPATH=" + shell_quote(made.locpath) + " LC_ALL=" + shell_quote(made.name);

  // Checks the conversion through --list first, where no terminal is involved. A failure further
  // down then points to the screen.
  const command_result listed = run_command("cd " + shell_quote(start_.string()) +
                                            " && env OTHERRUN=" + shell_quote(run_.string()) + " " +
                                            environment + " " + shell_quote(binary) + " --list");
  EXPECT_EQ(listed.status, 0);
  EXPECT_NE(listed.output.find("Caf\xE9 \xDC\xD1"), std::string::npos) << listed.output;

  start(80, 25, environment, root_ / "output.bin");
  ASSERT_TRUE(pane().wait_for("Enter the User Level needed to Execute")) << pane().capture();
  pane().press("Enter");
  ASSERT_TRUE(pane().wait_for("Enter the Comment for")) << pane().capture();
  pane().press("Enter");
  ASSERT_TRUE(pane().wait_for(prompt)) << pane().capture();
  pane().press("Escape");
  EXPECT_EQ(status(), "0");
  // The recording is read once it has stopped growing, since the last bytes may arrive after the
  // editor has ended.
  const std::string out = read_when_quiet(root_ / "output.bin");
  EXPECT_NE(out.find("Filename : \xC9"
                     "CHECS.EXE"),
            std::string::npos)
      << "É in the name";
  // B7 is the middle dot in ISO-8859-1, which fills the unused part of the field after the
  // comment.
  EXPECT_NE(out.find("Caf\xE9 \xDC\xD1\xB7\xB7"), std::string::npos) << "é Ü Ñ and the dots";
  // C3 is the lead byte of É, é, Ü and Ñ in UTF-8, so a single one would mean a character went out
  // in the wrong encoding.
  EXPECT_EQ(out.find("\xC3"), std::string::npos) << "no UTF-8";
  EXPECT_EQ(read_bytes(run_ / "\xC9"
                              "CHECS.QTV"),
            "3\r\nCaf\x82 \x9A\xA5\r\n");
}

}  // namespace
}  // namespace quintavo::e2e
