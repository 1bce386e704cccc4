// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/directory_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "platform/signals.h"
#include "support/scratch.h"

namespace quintavo {
namespace {

using testing::scratch_dir;
using testing::working_directory_guard;

// Another holder of the directory's lock: a descriptor of its own, as another process has.
class other_holder {
 public:
  other_holder(const std::string& directory, int operation)
      : fd_(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    // A flock lock belongs to the open file description, so this separate open conflicts with
    // directory_lock even inside one process. LOCK_NB makes a refused lock show as held() == false
    // instead of blocking the test.
    held_ = fd_ >= 0 && ::flock(fd_, operation | LOCK_NB) == 0;
  }
  ~other_holder() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor a second time.
  other_holder(const other_holder&) = delete;
  other_holder& operator=(const other_holder&) = delete;
  bool held() const { return held_; }

 private:
  int fd_;
  bool held_ = false;
};

TEST(directory_lock, shared_locks_go_together_and_an_exclusive_one_waits_out_the_bound) {
  scratch_dir dir;
  struct case_ {
    const char* what;
    int other;  // what another holder has
    lock_mode mode;
    lock_state state;
  };
  const case_ cases[] = {
      {"shared beside shared", LOCK_SH, lock_mode::shared, lock_state::held},
      {"exclusive beside shared", LOCK_SH, lock_mode::exclusive, lock_state::waited_out},
      {"shared beside exclusive", LOCK_EX, lock_mode::shared, lock_state::waited_out},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.what);
    // Both holders end with each round, so no lock carries over into the next case.
    const other_holder other(dir.path(), c.other);
    ASSERT_TRUE(other.held());
    const directory_lock lock(dir / "MENU.QTV", c.mode);
    EXPECT_EQ(lock.state(), c.state);
  }
  // Nobody else: held, and let go again at the end of its scope.
  {
    const directory_lock lock(dir / "MENU.QTV", lock_mode::exclusive);
    EXPECT_EQ(lock.state(), lock_state::held);
    // The temporary closes its descriptor at the end of the statement, so the probe itself leaves
    // no lock behind.
    EXPECT_FALSE(other_holder(dir.path(), LOCK_SH).held());
  }
  EXPECT_TRUE(other_holder(dir.path(), LOCK_EX).held());
}

// A stop that waits to be acted on (held back under stops_kept_held, or noted by a handler)
// ends a wait for a lock another holds at once, for a caller that stops for it: without the
// lock, the bound not spent. Any other caller goes on without the lock once the wait ends, so
// for it the stop ends nothing: it waits the bound out.
TEST(directory_lock, a_pending_stop_ends_the_wait_without_spending_the_bound) {
  scratch_dir dir;
  for (const bool noted : {false, true}) {
    SCOPED_TRACE(noted ? "noted" : "held back");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const held_signals hold;
      const stops_kept_held stops;
      const other_holder other(dir.path(), LOCK_EX);
      if (!other.held()) ::_exit(10);
      if (noted) {
        note_stop_signal(SIGTERM);
      } else {
        ::raise(SIGTERM);
      }
      renew_lock_wait_budget();
      {
        const directory_lock lock(dir / "MENU.QTV", lock_mode::exclusive, lock_wait::until_a_stop);
        if (lock.state() != lock_state::waited_out) ::_exit(11);
        if (lock_bound_spent() || lock_wait_left() < lock_wait_bound / 2) ::_exit(12);
      }
      const directory_lock lock(dir / "MENU.QTV", lock_mode::exclusive);
      if (lock.state() != lock_state::waited_out || !lock_bound_spent()) ::_exit(13);
      ::_exit(0);  // before the stop held back is let through
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10: not held by the other, 11: the lock's state, 12: "
                                         "the bound was spent, 13: a stop ended a wait whose "
                                         "caller goes on without the lock";
  }
}

// The times this thread has given way, as a blocked flock does until a tick cuts it short.
long given_way() {
  rusage usage{};
  ::getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_nvcsw;
}

// A wait that no stop ends wakes only at the pace of its words (first when it is said, then
// every 125 ms), not a stop's; and with part of the budget spent, it ends where the budget does,
// not at its next tick.
TEST(directory_lock, a_wait_no_stop_ends_wakes_seldom_and_ends_with_the_budget) {
  using std::chrono::milliseconds;
  scratch_dir dir;
  renew_lock_wait_budget();
  const auto started = std::chrono::steady_clock::now();
  {
    std::optional<other_holder> briefly;
    briefly.emplace(dir.path(), LOCK_EX);
    ASSERT_TRUE(briefly->held());
    std::thread let_go([&briefly] {
      std::this_thread::sleep_for(milliseconds(120));
      briefly.reset();
    });
    const directory_lock lock(dir / "MENU.QTV", lock_mode::exclusive);
    let_go.join();
    EXPECT_EQ(lock.state(), lock_state::held);
  }
  const other_holder other(dir.path(), LOCK_EX);
  ASSERT_TRUE(other.held());
  const long before = given_way();
  {
    const directory_lock lock(dir / "MENU.QTV", lock_mode::exclusive);
    EXPECT_EQ(lock.state(), lock_state::waited_out);
  }
  EXPECT_LE(given_way() - before, lock_wait_bound / milliseconds(125) + 4);
  EXPECT_LT(std::chrono::steady_clock::now() - started, lock_wait_bound + milliseconds(50));
}

TEST(directory_lock, a_bare_record_name_locks_the_current_directory) {
  scratch_dir dir;
  std::filesystem::create_directory(dir / "other");
  working_directory_guard guard;
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  // The exclusive lock on a subdirectory must not matter: a bare name means the current directory,
  // which the last line proves to be locked.
  const other_holder other(dir / "other", LOCK_EX);
  ASSERT_TRUE(other.held());
  const directory_lock here("MENU.QTV", lock_mode::exclusive);
  EXPECT_EQ(here.state(), lock_state::held);
  EXPECT_FALSE(other_holder(dir.path(), LOCK_SH).held());
}

TEST(directory_lock, a_directory_that_cannot_be_opened_is_worked_on_without_a_lock) {
  scratch_dir dir;
  testing::write_file(dir / "FILE", "not a directory");
  // The first name has no directory at all, the second has a file where the directory should be.
  for (const std::string& name : {dir / "MISSING/MENU.QTV", dir / "FILE/MENU.QTV"}) {
    SCOPED_TRACE(name);
    const directory_lock lock(name, lock_mode::exclusive);
    EXPECT_EQ(lock.state(), lock_state::not_taken);
    EXPECT_FALSE(lock.directory_removed());
  }
}

TEST(directory_lock, tells_a_removed_directory) {
  scratch_dir dir;
  const std::string sub = dir / "run";
  std::filesystem::create_directory(sub);
  const directory_lock lock(sub + "/MENU.QTV", lock_mode::exclusive);
  ASSERT_EQ(lock.state(), lock_state::held);
  EXPECT_FALSE(lock.directory_removed());
  // An open, locked directory can still be removed. The descriptor stays valid, so the lock has to
  // find out that the name is gone.
  std::filesystem::remove(sub);
  EXPECT_TRUE(lock.directory_removed());
}

}  // namespace
}  // namespace quintavo
