// SPDX-License-Identifier: GPL-3.0-or-later
// A stop under keys typed ahead: levels, comments and Enters for hundreds of programs sit in
// the terminal's input queue when a signal, a Ctrl-C or a closed terminal comes. The walk ends
// within the save under way, whatever is still queued.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "support/editor_pty.h"
#include "support/scratch_root.h"
#include "system_log_capture.h"

namespace quintavo::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using reliability::describe_status;
using reliability::editor_pty;
using reliability::launch_options;

constexpr int programs = 600;

class stop_e2e : public scratch_root<> {
 protected:
  void SetUp() override {
    make_scratch_root("qstop", true);
    for (int n = 1; n <= programs; ++n) {
      char name[16];
      std::snprintf(name, sizeof name, "P%03d.EXE", n);
      write_bytes(run_ / name, "MZ");
    }
  }
  void TearDown() override { remove_scratch_root(); }

  // Pumps the editor's output until the walk has saved at least one record: the keys are being
  // taken, hundreds still queued.
  bool walk_under_way(editor_pty& editor) const {
    for (int i = 0; i < 20'000 && editor.running(); ++i) {
      if (records() > 0) return true;
      editor.pump_for(1ms);
    }
    return records() > 0;
  }
  int records() const {
    int count = 0;
    for (const auto& entry : fs::directory_iterator(run_))
      if (entry.path().extension() == ".QTV") ++count;
    return count;
  }
  launch_options options() const {
    launch_options o;
    o.run_directory = run_.string();
    o.start_directory = start_.string();
    return o;
  }
};

enum class screen_kind : std::uint8_t { walk, browse };

// Level, comment and confirmation for every program: about 3.6 kB, all in the input queue. In
// the browse screen: Enter opens the edit window on the selected row, Down goes to the next.
std::string keys_for_every_program(screen_kind where = screen_kind::walk) {
  std::string keys;
  for (int n = 0; n < programs; ++n)
    keys += where == screen_kind::browse ? "\r5\rc\r\r\x1b[B" : "5\rc\r\r";
  return keys;
}

TEST_F(stop_e2e, a_stop_behind_typed_ahead_keys_ends_the_run_within_the_save_under_way) {
  const struct {
    const char* how;
    const char* status;
    std::function<void(editor_pty&)> stop;
    bool controlling_terminal;
    bool resets_seen;  // the terminal is still there to take the resets
  } cases[] = {
      {"TERM", "signal 15", [](editor_pty& e) { ::kill(e.pid(), SIGTERM); }, true, true},
      {"HUP", "signal 1", [](editor_pty& e) { ::kill(e.pid(), SIGHUP); }, true, true},
      {"INT", "exit 255", [](editor_pty& e) { ::kill(e.pid(), SIGINT); }, true, true},
      {"Ctrl-C typed after", "exit 255", [](editor_pty& e) { e.type("\x03"); }, true, true},
      {"the terminal closed", "signal 1", [](editor_pty& e) { e.hang_up(); }, true, false},
      {"the terminal gone, no hangup signal", "signal 1", [](editor_pty& e) { e.hang_up(); }, false,
       false},
  };
  for (const screen_kind where : {screen_kind::walk, screen_kind::browse}) {
    for (const auto& c : cases) {
      const bool browse = where == screen_kind::browse;
      SCOPED_TRACE(std::string(c.how) + (browse ? ", in the browse screen" : ", in the walk"));
      for (const auto& entry : fs::directory_iterator(run_))
        if (entry.path().extension() == ".QTV") fs::remove(entry.path());
      launch_options o = options();
      o.controlling_terminal = c.controlling_terminal;
      if (browse) o.arguments = {"--browse"};
      editor_pty editor(o);
      ASSERT_TRUE(editor.wait_for(browse ? "sorted:" : "Enter the User Level")) << editor.output();
      editor.pump_for(200ms);
      editor.type(keys_for_every_program(where));
      ASSERT_TRUE(walk_under_way(editor)) << editor.output();
      c.stop(editor);
      const int at_stop = records();
      const auto status = editor.wait(60s);
      ASSERT_TRUE(status) << "still running";
      EXPECT_EQ(describe_status(*status), c.status);
      const int at_end = records();
      EXPECT_LT(at_stop, programs) << "every record was saved before the stop: nothing shown";
      EXPECT_LE(at_end, at_stop + 1) << "saved after the stop";
      if (c.resets_seen) {
        EXPECT_EQ(reliability::terminal_left_unrestored(editor), "");
      }
      EXPECT_EQ(reliability::sanitizer_report(editor.output()), "");
    }
  }
}

// A TERM under typed-ahead keys, the system log caught: every record saved before the stop is
// one "changed" message, and no message names a record that is not there.
TEST_F(stop_e2e, each_save_made_before_the_stop_is_logged) {
  const captured_log log = capture_system_log([&]() -> std::string {
    editor_pty editor(options());
    if (!editor.wait_for("Enter the User Level")) return "no level field";
    editor.pump_for(200ms);
    editor.type(keys_for_every_program());
    if (!walk_under_way(editor)) return "nothing saved";
    ::kill(editor.pid(), SIGTERM);
    const auto status = editor.wait(60s);
    return status ? describe_status(*status) : "still running";
  });
  if (!log.why_not.empty()) GTEST_SKIP() << "no private mount namespace here: " << log.why_not;
  ASSERT_EQ(log.failure, "");
  ASSERT_EQ(log.report, "signal 15");
  std::set<std::string> saved;
  for (const auto& entry : fs::directory_iterator(run_))
    if (entry.path().extension() == ".QTV") saved.insert(entry.path().filename().string());
  EXPECT_LT(saved.size(), static_cast<std::size_t>(programs));
  EXPECT_FALSE(saved.empty()) << "nothing saved before the stop: nothing shown";
  std::set<std::string> logged;
  for (const std::string& d : log.datagrams) {
    const auto parsed = parse_datagram(d);
    ASSERT_TRUE(parsed) << d;
    if (parsed->ident != "quintavo") continue;
    const std::string prefix = "changed record=\"";
    ASSERT_EQ(parsed->message.rfind(prefix, 0), 0U) << parsed->message;
    logged.insert(parsed->message.substr(prefix.size(), 8));
  }
  EXPECT_EQ(logged, saved);
}

// A Ctrl-C behind keys for every program, typed ahead at once: the keys before it are dropped
// as a terminal's interrupt drops its queue, and the walk ends at once with ^C.
TEST_F(stop_e2e, a_ctrl_c_behind_typed_ahead_keys_drops_them) {
  editor_pty editor(options());
  ASSERT_TRUE(editor.wait_for("Enter the User Level")) << editor.output();
  editor.pump_for(200ms);
  editor.type(keys_for_every_program() + "\x03");
  const int at_stop = records();
  const auto status = editor.wait(60s);
  ASSERT_TRUE(status) << "still running";
  EXPECT_EQ(describe_status(*status), "exit 255");
  EXPECT_LE(records(), at_stop + 1);
  EXPECT_NE(editor.output().find("^C"), std::string::npos);
  EXPECT_EQ(reliability::terminal_left_unrestored(editor), "");
  EXPECT_EQ(reliability::sanitizer_report(editor.output()), "");
}

}  // namespace
}  // namespace quintavo::e2e
