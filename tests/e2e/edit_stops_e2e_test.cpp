// SPDX-License-Identifier: GPL-3.0-or-later
// An --edit ended before all of it is saved: x, INT, TERM or HUP at the question after bad rows
// or half-way through the saves (held at a save by the preloaded shim). The edit stays, named on
// standard error and in the system log, with what was saved; and the question is asked again
// after a suspend.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/system_log_capture.h"
#include "support/editor_pty.h"
#include "support/held_call.h"
#include "support/scratch_root.h"
#include "support/script_run.h"

namespace quintavo::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using reliability::editor_pty;
using reliability::launch_options;

constexpr int programs = 10;

class edit_stops : public scratch_root<> {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(make_scratch_root("qstop", false));
    temp_ = root_ / "tmp";
    fs::create_directory(temp_);
  }
  void TearDown() override { remove_scratch_root(); }

  void fill() {
    for (int i = 0; i < programs; ++i) {
      write_bytes(run_ / ("P" + std::to_string(i) + ".EXE"), "MZ");
      write_bytes(run_ / ("P" + std::to_string(i) + ".QTV"), "5\r\nold\r\n");
    }
    hide_records(run_);
  }
  int records_at(const std::string& bytes) {
    int n = 0;
    for (int i = 0; i < programs; ++i)
      n += read_bytes(run_ / ("P" + std::to_string(i) + ".QTV")) == bytes ? 1 : 0;
    return n;
  }

  // The editor: notes the path it was given, then runs `body`.
  launch_options edit_with(const std::string& body, std::vector<std::string> more = {}) {
    const fs::path script = root_ / "ed.sh";
    write_bytes(script, "#!/bin/sh\nprintf '%s' \"$1\" > '" + (root_ / "path").string() + "'\n" +
                            body + "\n");
    fs::permissions(script, fs::perms::owner_all);
    launch_options o;
    o.run_directory = run_.string();
    o.start_directory = root_.string();
    o.environment = {"EDITOR=" + script.string(), "TMPDIR=" + temp_.string(), "LANG=C.UTF-8"};
    o.environment.insert(o.environment.end(), more.begin(), more.end());
    o.arguments = {"--edit", "-C", run_.string()};
    return o;
  }
  std::string edited_path() { return read_bytes(root_ / "path").value_or("(no editor ran)"); }

  fs::path temp_;
};

const char* const bad_row = "sed -i 's/^P0.EXE,5,/P0.EXE,55,/' \"$1\"";
const char* const every_row = "sed -i 's/^\\(P[0-9]*\\.EXE\\),5,/\\1,6,/' \"$1\"";

TEST_F(edit_stops, a_stop_at_the_question_or_mid_save_keeps_the_edit_and_names_it) {
  struct case_ {
    const char* what;
    int signal_number;  // 0: no signal, x answered
    bool mid_save;      // else at the question after a bad row
    const char* kept;
    int saved;             // records saved
    bool hang_up = false;  // the terminal closed instead: its HUP, and nothing read from it
  };
  const case_ cases[] = {
      {"INT at the question", SIGINT, false, "nothing saved", 0},
      {"TERM at the question", SIGTERM, false, "nothing saved", 0},
      {"HUP at the question", SIGHUP, false, "nothing saved", 0},
      {"INT mid-save", SIGINT, true, "3 of 10 changed rows saved, 7 not", 3},
      {"TERM mid-save", SIGTERM, true, "3 of 10 changed rows saved, 7 not", 3},
      {"HUP mid-save", SIGHUP, true, "3 of 10 changed rows saved, 7 not", 3},
      {"the terminal closed at the question", SIGHUP, false, "nothing saved", 0, true},
      {"x at the question", 0, false, "nothing saved", 0},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.what);
    fill();
    fs::remove(root_ / "path");
    // Held at the fsync of the third save; the question needs no shim.
    const testing_support::held_call hold(root_ / "fifos");
    ASSERT_TRUE(hold.ready());
    const launch_options options =
        c.mid_save ? edit_with(every_row, hold.environment("fsync", 3)) : edit_with(bad_row);
    std::string status;
    std::string output;
    const captured_log log = capture_system_log([&]() -> std::string {
      editor_pty run(options);
      bool reached = false;
      if (c.mid_save) {
        reached = run.pump_until(hold.held_fd(), 30s);
      } else {
        reached = run.wait_for("What now? (e)dit again, e(x)it without saving");
      }
      if (reached && c.hang_up) {
        run.hang_up();
      } else if (reached && c.signal_number == 0) {
        run.type("x\r");
      } else if (reached) {
        ::kill(run.pid(), c.signal_number);
      }
      if (!hold.release()) return "release failed";
      const auto ended = run.wait();
      if (!reached) return "never reached\n" + run.output();
      return (ended ? reliability::describe_status(*ended) : "still running") + "\n" + run.output();
    });
    if (!log.why_not.empty()) GTEST_SKIP() << "no private mount namespace here: " << log.why_not;
    EXPECT_EQ(log.failure, "");
    status = log.report.substr(0, log.report.find('\n'));
    output = log.report.substr(log.report.find('\n') + 1);
    const std::string path = edited_path();
    const std::string kept = "the edit is kept in " + path + ": " + c.kept;
    EXPECT_EQ(status, c.signal_number == 0 ? "exit 2" : "signal " + std::to_string(c.signal_number))
        << output;
    const char* name = c.signal_number == SIGINT    ? "INT"
                       : c.signal_number == SIGTERM ? "TERM"
                                                    : "HUP";
    // A closed terminal takes what is said with it; the system log has it.
    if (!c.hang_up) {
      EXPECT_EQ(output.find(std::string("quintavo: stopped by ") + name) != std::string::npos,
                c.signal_number != 0)
          << output;
      EXPECT_NE(output.find("quintavo: " + kept + "\r\n"), std::string::npos) << output;
    }
    EXPECT_EQ(records_at("6\r\nold\r\n"), c.saved);
    EXPECT_EQ(records_at("5\r\nold\r\n"), programs - c.saved);
    // The edit stays as the user's editor left it.
    EXPECT_NE(read_bytes(path).value_or("").find(c.mid_save ? "P9.EXE,6," : "P0.EXE,55,"),
              std::string::npos);
    bool logged = false;
    for (const std::string& d : log.datagrams) {
      const auto parsed = parse_datagram(d);
      if (parsed && parsed->message == kept) logged = true;
    }
    EXPECT_TRUE(logged) << "not in the system log: " << kept;
    fs::remove_all(fs::path(path).parent_path());
    EXPECT_TRUE(fs::is_empty(temp_));
  }
}

// Stopped and continued at the question (as Ctrl-Z and fg do), the question is asked again.
TEST_F(edit_stops, the_question_is_asked_again_after_a_suspend) {
  fill();
  editor_pty run(edit_with(bad_row));
  const std::string question = "What now? (e)dit again, e(x)it without saving";
  ASSERT_TRUE(run.wait_for(question)) << run.output();
  ASSERT_EQ(::kill(run.pid(), SIGSTOP), 0);
  run.pump_for(200ms);
  ASSERT_EQ(::kill(run.pid(), SIGCONT), 0);
  const std::size_t first = run.output().find(question);
  for (int i = 0; i < 40 && run.output().find(question, first + 1) == std::string::npos; ++i)
    run.pump_for(50ms);
  EXPECT_NE(run.output().find(question, first + 1), std::string::npos)
      << "not asked again: " << run.output();
  run.type("x\r");
  const auto status = run.wait();
  ASSERT_TRUE(status) << "still running";
  EXPECT_EQ(reliability::describe_status(*status), "exit 2") << run.output();
  const std::string path = edited_path();
  EXPECT_NE(run.output().find("the edit is kept in " + path + ": nothing saved"), std::string::npos)
      << run.output();
  fs::remove_all(fs::path(path).parent_path());
}

}  // namespace
}  // namespace quintavo::e2e
