// SPDX-License-Identifier: GPL-3.0-or-later
// The browse screen of the real binary in tmux: open, move, edit and save, another process's
// --set showing, a resize, a stop and continue, the mouse, and the terminal as it was after q.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "e2e/system_log_capture.h"
#include "support/held_lock.h"
#include "support/scratch_root.h"
#include "support/tmux_session.h"

namespace quintavo::e2e {
namespace {

const std::string binary = QUINTAVO_BINARY;

// Calls done every 20 ms until it returns true or the timeout runs out. The tmux pane is drawn by
// other processes, so a test can only wait for a state to appear, never assume that a key has
// already taken effect. The result is returned rather than asserted, so that each caller can print
// the pane on failure.
bool eventually(const std::function<bool()>& done,
                std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // One last look after the deadline: a slow check or a sleep that runs past the end would
  // otherwise report failure for a state that has been reached by now.
  return done();
}

class browse_e2e : public scratch_root<> {
 protected:
  void SetUp() override {
    if (run_command("command -v tmux >/dev/null && echo yes").output != "yes\n")
      GTEST_SKIP() << "tmux is needed";
    if (run_command("infocmp xterm-256color >/dev/null 2>&1 && echo yes").output != "yes\n")
      GTEST_SKIP() << "no terminfo entry for xterm-256color";
    ASSERT_NO_FATAL_FAILURE(make_scratch_root("qbrowse", false));
    // One program a pass, so that the walk's order is known.
    write_bytes(run_ / "A.EXE", "MZ");
    write_bytes(run_ / "A.QTV", "5\r\nfirst\r\n");
    write_bytes(run_ / "B.COM", "MZ");
    write_bytes(run_ / "C.BAT", "@echo off");
  }
  void start(const std::string& term = "xterm-256color", int columns = 80, int rows = 24) {
    const std::string r = shell_quote(root_.string());
    std::string environment = "env -i PATH=/usr/bin:/bin TERM=" + term + " LC_ALL=C.UTF-8";
    for (const char* passed : {"ASAN_OPTIONS", "UBSAN_OPTIONS"})
      if (const char* value = std::getenv(passed))
        environment += std::string(" ") + passed + "=" + shell_quote(value);
    const std::string script = "echo $$ > " + r + "/pid; exec " + environment + " " +
                               shell_quote(binary) + " --browse -C " + shell_quote(run_.string());
    tmux("new-session -d -x " + std::to_string(columns) + " -y " + std::to_string(rows) + " " +
         shell_quote("sh -c " + shell_quote(script) + "; echo status=$?; sleep 600"));
    ASSERT_TRUE(eventually([&] { return shows("sorted: walk"); })) << pane();
  }
  void TearDown() override {
    if (root_.empty()) return;
    kill_sessions_led_by(tmux(list_pane_pids));
    tmux("kill-server");
    remove_scratch_root();
  }

  std::string tmux(const std::string& arguments) const {
    // tmux_program: /bin/sh starts the pane, whatever the user's login shell (nologin, say).
    return run_command(tmux_program("-S " + shell_quote((root_ / "socket").string())) + " " +
                       arguments + " 2>/dev/null")
        .output;
  }
  std::string pane() const { return tmux("capture-pane -p"); }
  std::string row(int number) const {
    std::string all = pane();
    std::size_t at = 0;
    for (int i = 1; i < number && at != std::string::npos; ++i) at = all.find('\n', at) + 1;
    return all.substr(at, all.find('\n', at) - at);
  }
  bool shows(const std::string& text) const { return pane().find(text) != std::string::npos; }
  std::string display(const std::string& format) const {
    std::string out = tmux("display -p " + shell_quote(format));
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  void press(const std::string& key) { tmux("send-keys -- " + shell_quote(key)); }
  void type(const std::string& text) { tmux("send-keys -l -- " + shell_quote(text)); }
  pid_t pid() const { return std::stoi(read_bytes(root_ / "pid").value_or("0")); }
  // In a browse screen of its own, under a captured system log: `downs` rows down, the program
  // edited to level 6 and saved, then undone and the screen quit. `ours` is what quintavo
  // logged; the test is skipped where no log can be captured.
  void edit_to_six_and_undo(int downs, const std::string& program, std::vector<std::string>& ours) {
    const std::string script = "env TERM=xterm-256color LC_ALL=C.UTF-8 " + shell_quote(binary) +
                               " --browse -C " + shell_quote(run_.string()) + "; echo status=$?" +
                               "; exec sleep 600";
    const captured_log log = capture_system_log([&]() -> std::string {
      try {
        tmux_session pane("sh -c " + shell_quote(script), 80, 24);
        if (!pane.wait_for("sorted: walk")) return "no list:\n" + pane.capture();
        for (int i = 0; i < downs; ++i) pane.press("Down");
        pane.press("Enter");
        if (!pane.wait_for("Filename : " + program)) return "no edit window:\n" + pane.capture();
        pane.type("6");
        pane.press("Enter");
        pane.press("Enter");
        if (!pane.wait_for("-> Enter to Accept")) return "no prompt:\n" + pane.capture();
        pane.press("Enter");
        if (!pane.wait_for("Saved " + program)) return "not saved:\n" + pane.capture();
        pane.type("u");
        if (!pane.wait_for("Undone: 1 program")) return "not undone:\n" + pane.capture();
        pane.type("q");
        return pane.wait_for("status=0") ? "ended" : "did not end:\n" + pane.capture();
      } catch (const std::exception& e) {
        return e.what();
      }
    });
    if (!log.why_not.empty()) GTEST_SKIP() << "no private mount namespace here: " << log.why_not;
    ASSERT_EQ(log.failure, "");
    ASSERT_EQ(log.report, "ended");
    for (const std::string& d : log.datagrams) {
      const std::optional<syslog_datagram> parsed = parse_datagram(d);
      ASSERT_TRUE(parsed) << d;
      if (parsed->ident == "quintavo") ours.push_back(parsed->message);
    }
  }
};

TEST_F(browse_e2e, open_move_edit_save_and_quit) {
  ASSERT_NO_FATAL_FAILURE(start());
  // find() == 0 asks that the row begin with this text, which also pins the selection marker to
  // this program.
  EXPECT_EQ(row(3).find("║► A.EXE            │  5  │ first"), 0U) << pane();
  EXPECT_NE(row(3).find("first"), std::string::npos);
  press("Down");
  ASSERT_TRUE(eventually([&] { return row(4).find("║► B.COM") == 0; })) << pane();
  press("Enter");
  ASSERT_TRUE(eventually([&] { return shows("Filename : B.COM"); })) << pane();
  // The edit window takes the level, then the comment, each ended by Enter; a further Enter
  // accepts the prompt.
  type("7");
  press("Enter");
  type("seven");
  press("Enter");
  ASSERT_TRUE(eventually([&] { return shows("-> Enter to Accept"); })) << pane();
  press("Enter");
  ASSERT_TRUE(eventually([&] { return shows("Saved B.COM"); })) << pane();
  EXPECT_EQ(read_bytes(run_ / "B.QTV"), "7\r\nseven\r\n");
  EXPECT_NE(row(4).find("│  7  │ seven"), std::string::npos) << row(4);
  type("q");
  ASSERT_TRUE(eventually([&] { return shows("status=0"); })) << pane();
  // In order: alternate screen left, mouse reporting off, cursor visible.
  EXPECT_EQ(display("#{alternate_on} #{mouse_any_flag} #{cursor_flag}"), "0 0 1");
}

TEST_F(browse_e2e, on_a_vt100_the_same_list_without_colours) {
  if (run_command("infocmp vt100 >/dev/null 2>&1 && echo yes").output != "yes\n")
    GTEST_SKIP() << "no terminfo entry for vt100";
  ASSERT_NO_FATAL_FAILURE(start("vt100"));
  EXPECT_EQ(row(2).find("╔ Program ══"), 0U) << pane();
  EXPECT_EQ(row(3).find("║► A.EXE            │  5  │ first"), 0U) << pane();
  // The selected row in reverse video, no colour anywhere.
  const std::string styled = tmux("capture-pane -e -p");
  EXPECT_NE(styled.find("\033[7m"), std::string::npos) << styled;
  // Matches a colour parameter 30-37 or 40-47 anywhere in a style sequence, as in ESC[1;31m.
  // Reverse video, ESC[7m, does not match, nor do 39 and 49, which only restore the default
  // colours.
  EXPECT_FALSE(std::regex_search(styled, std::regex("\033\\[([0-9]+;)*[34][0-7][;m]")))
      << "a colour: " << styled;
  press("Down");
  ASSERT_TRUE(eventually([&] { return row(4).find("║► B.COM") == 0; })) << pane();
  type("q");
  ASSERT_TRUE(eventually([&] { return shows("status=0"); })) << pane();
}

TEST_F(browse_e2e, ctrl_c_ends_the_run_as_in_the_walk) {
  ASSERT_NO_FATAL_FAILURE(start());
  press("C-c");
  ASSERT_TRUE(eventually([&] { return shows("status=255"); })) << pane();
  EXPECT_NE(pane().find("^C"), std::string::npos) << pane();
  EXPECT_EQ(display("#{alternate_on} #{mouse_any_flag} #{cursor_flag}"), "0 0 1");
}

// A stop while a batch of a few thousand marked rows is saving — a TERM, or a Ctrl-C typed
// meanwhile — ends it before its next save: at most the save under way completes, and the run
// ends as the stop says (by the signal; Ctrl-C as in the walk).
TEST_F(browse_e2e, a_stop_ends_a_batch_of_marked_rows_at_the_save_under_way) {
  constexpr int programs = 3000;
  struct stop_case {
    const char* what;
    std::function<void()> stop;  // while the editor is stopped
    const char* status;
  };
  const std::vector<stop_case> cases = {
      {"TERM", [&] { ASSERT_EQ(::kill(pid(), SIGTERM), 0); }, "status=143"},
      {"Ctrl-C typed", [&] { press("C-c"); }, "status=255"},
  };
  const auto saved = [&] {
    int count = 0;
    for (int i = 0; i < programs; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "P%04d.QTV", i);
      if (read_bytes(run_ / name).value_or("").starts_with("3\r\n")) ++count;
    }
    return count;
  };
  for (const stop_case& c : cases) {
    SCOPED_TRACE(c.what);
    tmux("kill-server");
    for (int i = 0; i < programs; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "P%04d", i);
      write_bytes(run_ / (std::string(name) + ".EXE"), "MZ");
      write_bytes(run_ / (std::string(name) + ".QTV"), "5\r\nold\r\n");
    }
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(eventually([&] { return shows("/" + std::to_string(programs + 3)); })) << pane();
    type("/P");
    press("Enter");
    type("+");
    ASSERT_TRUE(eventually([&] { return shows(std::to_string(programs) + " marked"); })) << pane();
    type("L3");
    press("Enter");
    press("Enter");
    ASSERT_TRUE(eventually([&] { return shows("y/Enter set, n/Esc cancel"); })) << pane();
    press("Enter");
    ASSERT_TRUE(eventually([&] { return saved() > 0; }, std::chrono::seconds(10)));
    ASSERT_EQ(::kill(pid(), SIGSTOP), 0);
    const int at_stop = saved();
    ASSERT_LT(at_stop, programs) << "the batch ended before the stop; nothing to test";
    c.stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(::kill(pid(), SIGCONT), 0);
    ASSERT_TRUE(eventually([&] { return shows(c.status); })) << pane();
    const int at_end = saved();
    EXPECT_GE(at_end, at_stop);
    EXPECT_LE(at_end, at_stop + 1) << "saved at the stop: " << at_stop;
    EXPECT_EQ(display("#{alternate_on} #{mouse_any_flag} #{cursor_flag}"), "0 0 1");
  }
}

TEST_F(browse_e2e, another_process_set_shows_and_the_selection_stays) {
  ASSERT_NO_FATAL_FAILURE(start());
  press("End");
  ASSERT_TRUE(eventually([&] { return row(5).find("║► C.BAT") == 0; })) << pane();
  const auto set = run_command(shell_quote(binary) + " -C " + shell_quote(run_.string()) +
                               " --set B.COM 3 elsewhere");
  ASSERT_EQ(set.status, 0) << set.output;
  // No key is pressed after the --set, so the new record has to appear by the browse screen's own
  // doing.
  ASSERT_TRUE(eventually([&] { return row(4).find("│  3  │ elsewhere") != std::string::npos; }))
      << pane();
  EXPECT_EQ(row(5).find("║► C.BAT"), 0U) << pane();
}

TEST_F(browse_e2e, a_resize_and_a_stop_and_continue_repaint_the_list) {
  ASSERT_NO_FATAL_FAILURE(start());
  press("Down");
  ASSERT_TRUE(eventually([&] { return row(4).find("║► B.COM") == 0; })) << pane();
  // Every row of a larger window, and of a smaller one that is still large enough.
  tmux("resize-window -x 100 -y 30");
  ASSERT_TRUE(eventually([&] { return row(30).find(" Enter ") == 0; })) << pane();
  tmux("resize-window -x 80 -y 24");
  // The key line must be back on the last row, 24, and the selection must have survived both
  // sizes.
  ASSERT_TRUE(eventually([&] {
    return row(4).find("║► B.COM") == 0 && shows("sorted: walk") && row(24).find(" Enter ") == 0;
  })) << pane();
  // Stopped, the screen written over behind its back; continued, it draws every cell again.
  ASSERT_EQ(::kill(pid(), SIGSTOP), 0);
  {
    // Writes straight to the pane's terminal, over row 4 where B.COM stands. The process is
    // already stopped, so it cannot repaint before the scribble has been seen.
    std::ofstream tty(display("#{pane_tty}"));
    tty << "\033[4;1HSCRIBBLED OVER" << std::flush;
  }
  ASSERT_TRUE(eventually([&] { return shows("SCRIBBLED"); })) << pane();
  ASSERT_EQ(::kill(pid(), SIGCONT), 0);
  ASSERT_TRUE(eventually([&] { return !shows("SCRIBBLED") && row(4).find("║► B.COM") == 0; }))
      << pane();
  press("Up");
  ASSERT_TRUE(eventually([&] { return row(3).find("║► A.EXE") == 0; })) << pane();
}

TEST_F(browse_e2e, a_click_selects_and_a_double_click_edits) {
  ASSERT_NO_FATAL_FAILURE(start());
  // xterm's SGR reports, as the terminal entry announces them.
  type("\033[<0;10;5M\033[<0;10;5m");
  ASSERT_TRUE(eventually([&] { return row(5).find("║► C.BAT") == 0; })) << pane();
  // Each report gives button, column and row, with M for press and m for release. Both clicks on
  // row 4 go in one call, so that they arrive close enough together to count as a double click.
  type("\033[<0;10;4M\033[<0;10;4m\033[<0;10;4M\033[<0;10;4m");
  ASSERT_TRUE(eventually([&] { return shows("Filename : B.COM"); })) << pane();
  press("Enter");
  press("Enter");
  press("Escape");
  ASSERT_TRUE(eventually([&] { return row(4).find("║► B.COM") == 0; })) << pane();
  // B.COM had no record to begin with, so any file here would have come from the abandoned edit.
  EXPECT_FALSE(read_bytes(run_ / "B.QTV").has_value()) << "Esc saved nothing";
}

// A click on a row the window gained by a resize selects that row.
TEST_F(browse_e2e, a_click_below_the_rows_of_the_start_selects_after_a_resize) {
  for (int i = 0; i < 30; ++i) write_bytes(run_ / ("X" + std::to_string(10 + i) + ".BAT"), "");
  ASSERT_NO_FATAL_FAILURE(start());
  tmux("resize-window -x 80 -y 40");
  ASSERT_TRUE(eventually([&] { return row(40).find(" Enter ") == 0; })) << pane();
  type("\033[<0;10;30M\033[<0;10;30m");
  // The list's first row is the screen's third.
  ASSERT_TRUE(eventually([&] { return shows("28/33"); })) << pane();
  EXPECT_EQ(row(30).find("║►"), 0U) << pane();
}

TEST_F(browse_e2e, the_wheel_scrolls_the_view) {
  // Thirty more programs, X10.BAT to X39.BAT, make 33 with the three from SetUp: more than 24 rows
  // can show, so there is something to scroll.
  for (int i = 0; i < 30; ++i) write_bytes(run_ / ("X" + std::to_string(10 + i) + ".BAT"), "");
  ASSERT_NO_FATAL_FAILURE(start());
  // Button 65 is the wheel turned down, 64 below is the wheel turned up. Three rows down puts the
  // fourth program at the top, hence 4/33.
  type("\033[<65;10;4M");
  // Three rows down; the selection stays in view, on its first row.
  ASSERT_TRUE(eventually([&] { return shows("4/33"); })) << pane();
  EXPECT_EQ(row(3).find("║►"), 0U) << pane();
  EXPECT_EQ(row(3).find("A.EXE"), std::string::npos) << pane();
  type("\033[<64;10;4M");
  ASSERT_TRUE(eventually([&] { return row(3).find("A.EXE") != std::string::npos; })) << pane();
}

TEST_F(browse_e2e, an_edit_and_its_undo_are_logged_as_every_change_is) {
  std::vector<std::string> ours;
  ASSERT_NO_FATAL_FAILURE(edit_to_six_and_undo(0, "A.EXE", ours));
  if (IsSkipped()) return;
  EXPECT_EQ(read_bytes(run_ / "A.QTV"), "5\r\nfirst\r\n");
  ASSERT_EQ(ours.size(), 2U);
  const std::string record = "changed record=\"A.QTV\" program=\"A.EXE\" directory=";
  EXPECT_EQ(ours[0].find(record), 0U) << ours[0];
  EXPECT_NE(ours[0].find(" by=editor level=5->6 "), std::string::npos) << ours[0];
  EXPECT_EQ(ours[1].find(record), 0U) << ours[1];
  EXPECT_NE(ours[1].find(" by=browse level=6->5 "), std::string::npos) << ours[1];
}

// The list takes the window's width: the frame ends at its right edge, the comment's column
// grows; the walk's edit window stays 80 columns, in the middle.
TEST_F(browse_e2e, the_list_takes_the_whole_window) {
  const std::string comment(60, 'w');
  write_bytes(run_ / "A.QTV", "5\r\n" + comment + "\r\n");
  for (const auto& [columns, rows] : {std::pair{80, 24}, std::pair{200, 50}}) {
    SCOPED_TRACE(std::to_string(columns) + "x" + std::to_string(rows));
    ASSERT_NO_FATAL_FAILURE(start("xterm-256color", columns, rows));
    std::string head = row(2);
    EXPECT_EQ(head.rfind("╗"), head.size() - std::string("╗").size()) << head;
    // Box-drawing glyphs are three bytes each: count cells, not bytes.
    std::size_t cells = 0;
    for (const unsigned char c : head) cells += (c & 0xC0) != 0x80 ? 1 : 0;
    EXPECT_EQ(cells, static_cast<std::size_t>(columns)) << head;
    EXPECT_EQ(row(rows).find(" Enter edit"), 0U) << pane();
    const bool whole = row(3).find(comment) != std::string::npos;
    EXPECT_EQ(whole, columns > 80) << row(3);
    // A click on the last row's far right, where only the wider grid has cells.
    type("\033[<0;" + std::to_string(columns - 5) + ";5M\033[<0;" + std::to_string(columns - 5) +
         ";5m");
    ASSERT_TRUE(eventually([&] { return row(5).find("║► C.BAT") == 0; })) << pane();
    press("Home");
    ASSERT_TRUE(eventually([&] { return row(3).find("║► A.EXE") == 0; })) << pane();
    press("Enter");
    ASSERT_TRUE(eventually([&] { return shows("Filename : A.EXE"); })) << pane();
    const std::string name_line = row(7);
    EXPECT_EQ(name_line.find("Filename : A.EXE"), static_cast<std::size_t>((columns - 80) / 2 + 20))
        << name_line;
    press("Escape");
    press("Escape");
    press("Escape");
    ASSERT_TRUE(eventually([&] { return shows("sorted: walk"); })) << pane();
    type("q");
    ASSERT_TRUE(eventually([&] { return shows("status=0"); })) << pane();
    tmux("kill-server");
    // The next size's session needs a server of its own, not the one still going away.
    ASSERT_TRUE(eventually([&] { return tmux("list-sessions").empty(); })) << "tmux stays";
  }
}

// Esc closes a message before it quits; with marks, q and Esc ask first, n stays, y quits.
TEST_F(browse_e2e, esc_closes_first_and_quitting_with_marks_asks) {
  ASSERT_NO_FATAL_FAILURE(start());
  type("L");
  ASSERT_TRUE(eventually([&] { return shows("No row marked:"); })) << pane();
  press("Escape");
  ASSERT_TRUE(eventually([&] { return !shows("No row marked:"); })) << pane();
  type(" ");
  ASSERT_TRUE(eventually([&] { return shows("1 marked"); })) << pane();
  press("Escape");
  ASSERT_TRUE(eventually([&] { return shows("Quit and lose 1 mark? y/Enter quit, n/Esc stay"); }))
      << pane();
  type("n");
  ASSERT_TRUE(eventually([&] { return !shows("Quit and lose"); })) << pane();
  EXPECT_TRUE(shows("1 marked")) << pane();
  type("q");
  ASSERT_TRUE(eventually([&] { return shows("Quit and lose 1 mark?"); })) << pane();
  type("y");
  ASSERT_TRUE(eventually([&] { return shows("status=0"); })) << pane();
}

// y at the batch's question sets the level on the marked rows.
TEST_F(browse_e2e, y_at_the_batch_question_sets) {
  ASSERT_NO_FATAL_FAILURE(start());
  type("  L3");
  press("Enter");
  ASSERT_TRUE(eventually([&] { return shows("Comment for all"); })) << pane();
  press("Enter");
  ASSERT_TRUE(eventually([&] {
    return shows("Set level 3 on 2 programs? y/Enter set, n/Esc cancel");
  })) << pane();
  type("y");
  ASSERT_TRUE(eventually([&] { return shows("Level 3 set on 2 programs"); })) << pane();
  EXPECT_EQ(read_bytes(run_ / "A.QTV"), "3\r\nfirst\r\n");
  EXPECT_EQ(read_bytes(run_ / "B.QTV"), "3\r\n\r\n");
  type("q");
  ASSERT_TRUE(eventually([&] { return shows("status=0"); })) << pane();
}

// A stop while a batch waits for the run directory's lock, which another process holds, ends
// the wait at once: the batch stops before the record it waited for, and nothing is saved
// (not the record the wait would have gone on to without the lock once the bound was spent).
TEST_F(browse_e2e, a_stop_during_a_batch_lock_wait_ends_it_before_its_record) {
  struct case_ {
    int signal_number;
    const char* status;
  };
  const std::vector<case_> cases = {
      {SIGTERM, "status=143"}, {SIGHUP, "status=129"}, {SIGINT, "status=255"}};
  struct stat directory {};
  ASSERT_EQ(::stat(run_.c_str(), &directory), 0);
  for (const case_& c : cases) {
    SCOPED_TRACE(sigabbrev_np(c.signal_number));
    tmux("kill-server");
    write_bytes(run_ / "A.QTV", "5\r\nfirst\r\n");
    std::filesystem::remove(run_ / "B.QTV");
    ASSERT_NO_FATAL_FAILURE(start());
    type("  L3");
    press("Enter");
    ASSERT_TRUE(eventually([&] { return shows("Comment for all"); })) << pane();
    press("Enter");
    ASSERT_TRUE(eventually([&] { return shows("y/Enter set, n/Esc cancel"); })) << pane();
    const testing_support::held_lock other(run_);
    ASSERT_TRUE(other.holding());
    type("y");
    ASSERT_TRUE(eventually([&] { return testing_support::has_lock_waiter(directory); }))
        << "the batch never waited for the lock\n"
        << pane();
    ASSERT_EQ(::kill(pid(), c.signal_number), 0);
    ASSERT_TRUE(eventually([&] { return shows(c.status); })) << pane();
    EXPECT_EQ(read_bytes(run_ / "A.QTV"), "5\r\nfirst\r\n");
    EXPECT_FALSE(std::filesystem::exists(run_ / "B.QTV"));
    EXPECT_EQ(display("#{alternate_on} #{mouse_any_flag} #{cursor_flag}"), "0 0 1");
  }
}

// Ctrl-L draws every cell again: what another program wrote on the terminal goes.
TEST_F(browse_e2e, ctrl_l_draws_over_what_others_wrote) {
  ASSERT_NO_FATAL_FAILURE(start());
  {
    std::ofstream tty(display("#{pane_tty}"));
    tty << "\033[4;1HSCRIBBLED OVER" << std::flush;
  }
  ASSERT_TRUE(eventually([&] { return shows("SCRIBBLED"); })) << pane();
  press("C-l");
  ASSERT_TRUE(eventually([&] { return !shows("SCRIBBLED") && row(4).find("║  B.COM") == 0; }))
      << pane();
  type("q");
  ASSERT_TRUE(eventually([&] { return shows("status=0"); })) << pane();
}

// A program file made and one removed while the list is open: its row comes, the other's goes,
// the selection stays on its program.
TEST_F(browse_e2e, a_program_file_made_and_removed_while_open) {
  ASSERT_NO_FATAL_FAILURE(start());
  press("End");
  ASSERT_TRUE(eventually([&] { return row(5).find("║► C.BAT") == 0; })) << pane();
  write_bytes(run_ / "D.EXE", "MZ");
  ASSERT_TRUE(eventually([&] { return shows("D.EXE"); })) << pane();
  std::filesystem::remove(run_ / "B.COM");
  ASSERT_TRUE(eventually([&] { return !shows("B.COM"); })) << pane();
  EXPECT_TRUE(shows("► C.BAT")) << pane();
  EXPECT_TRUE(shows("3/3  sorted: walk")) << pane();
  type("q");
  ASSERT_TRUE(eventually([&] { return shows("status=0"); })) << pane();
}

// The undo of a save that created a record removes it, logged as a change to none.
TEST_F(browse_e2e, the_undo_of_a_creation_removes_it_and_is_logged) {
  std::vector<std::string> ours;
  ASSERT_NO_FATAL_FAILURE(edit_to_six_and_undo(1, "B.COM", ours));
  if (IsSkipped()) return;
  EXPECT_FALSE(std::filesystem::exists(run_ / "B.QTV"));
  ASSERT_EQ(ours.size(), 2U);
  EXPECT_NE(ours[0].find(" by=editor level=none->6 "), std::string::npos) << ours[0];
  EXPECT_NE(ours[1].find(" by=browse level=6->none "), std::string::npos) << ours[1];
}

}  // namespace
}  // namespace quintavo::e2e
