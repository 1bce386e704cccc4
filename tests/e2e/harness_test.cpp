// SPDX-License-Identifier: GPL-3.0-or-later
// The harnesses leave nothing behind: a pane's program ends with its session, even one that
// ignores the hang-up and the termination the server's end sends.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "support/tmux_session.h"

namespace quintavo::e2e {
namespace {

// Gone, or a zombie its new parent has yet to reap.
bool ended(pid_t pid) {
  if (::kill(pid, 0) != 0) return errno == ESRCH;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const std::size_t close = line.rfind(')');
  return close != std::string::npos && line.compare(close + 1, 3, " Z ") == 0;
}

TEST(tmux_session, a_pane_program_that_ignores_hangups_ends_with_the_session) {
  char pattern[] = "/tmp/quintavo-harness-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::filesystem::path dir = pattern;
  pid_t pid = -1;
  {
    const tmux_session pane("trap '' HUP TERM USR1; " + exec_writing_pid(dir / "pid") +
                            "sleep 600");
    pid = read_pid_file(dir / "pid");
    ASSERT_GT(pid, 0);
    ASSERT_FALSE(ended(pid));
  }
  bool gone = false;
  for (int i = 0; i < 250 && !gone; ++i) {
    gone = ended(pid);
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!gone) ::kill(pid, SIGKILL);  // not left behind by this test either
  EXPECT_TRUE(gone) << "the pane's sleep " << pid << " outlived its session";
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace quintavo::e2e
