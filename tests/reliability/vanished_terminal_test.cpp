// SPDX-License-Identifier: GPL-3.0-or-later
// The terminal goes away under the editor without a hangup signal (a supervisor started it in
// a session of its own, the pty only its standard input and output): it ends as on a hangup,
// saving nothing for the file in hand, instead of reading end of file forever.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <string_view>

#include "support/editor_pty.h"
#include "support/run_files.h"

namespace quintavo::reliability {
namespace {

// Types `keys` and waits until `text` is written after them.
bool type_and_wait(editor_pty& editor, std::string_view keys, std::string_view text) {
  const std::size_t from = editor.output().size();
  editor.type(keys);
  for (int i = 0; i < 2000 && editor.running(); ++i) {
    if (editor.output().find(text, from) != std::string::npos) return true;
    editor.pump_for(std::chrono::milliseconds(10));
  }
  return editor.output().find(text, from) != std::string::npos;
}

TEST(vanished_terminal, ends_as_on_a_hangup_and_saves_nothing) {
  const struct {
    const char* where;
    std::function<bool(editor_pty&)> reach;
  } cases[] = {
      {"in the level field", [](editor_pty&) { return true; }},
      {"in the comment field", [](editor_pty& e) { return type_and_wait(e, "7\r", "Comment"); }},
      {"at the prompt",
       [](editor_pty& e) { return type_and_wait(e, "7\rnew\r", "Accept,BackSpace"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    const fs::path root = make_scratch_directory("vanished");
    const fs::path run = root / "run";
    fs::create_directory(run);
    write_bytes(run / "A.EXE", "MZ");
    write_bytes(run / "A.QTV", "4\r\nold\r\n");
    launch_options options;
    options.run_directory = run.string();
    options.start_directory = root.string();
    options.controlling_terminal = false;
    {
      editor_pty editor(options);
      ASSERT_TRUE(editor.wait_for("Filename")) << editor.output();
      ASSERT_TRUE(c.reach(editor)) << editor.output();
      editor.hang_up();
      const auto status = editor.wait();
      ASSERT_TRUE(status) << "still running after the terminal went away";
      EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGHUP) << describe_status(*status);
      EXPECT_EQ(sanitizer_report(editor.output()), "");
    }
    EXPECT_EQ(read_bytes(run / "A.QTV"), "4\r\nold\r\n");
    EXPECT_EQ(entries(run), (std::set<std::string>{"A.EXE", "A.QTV"}));
    remove_scratch(root);
  }
}

}  // namespace
}  // namespace quintavo::reliability
