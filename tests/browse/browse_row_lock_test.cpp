// SPDX-License-Identifier: GPL-3.0-or-later
// The lock-wait budget as the screens use it: waits add up, a renewal gives the whole bound
// again, and a read that waits for no lock leaves a row as it was while another holds the lock.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "browse/browse_row.h"
#include "platform/bounded_lock.h"
#include "records/stored_record.h"
#include "support/held_lock.h"
#include "support/scratch.h"

namespace quintavo {
namespace {

using std::chrono::milliseconds;
using testing::scratch_dir;
using testing::working_directory_guard;
using testing::write_file;

// Another holder of a file's lock: a descriptor of its own, as another process has.
class other_holder {
 public:
  explicit other_holder(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    held_ = fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
  }
  ~other_holder() { release(); }
  other_holder(const other_holder&) = delete;
  other_holder& operator=(const other_holder&) = delete;
  bool held() const { return held_; }
  void release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
  bool held_ = false;
};

TEST(lock_budget, waits_add_up_to_the_bound_and_a_renewal_gives_it_all_again) {
  scratch_dir dir;
  write_file(dir / "A.QTV", "1\r\na\r\n");
  write_file(dir / "B.QTV", "2\r\nb\r\n");
  write_file(dir / "C.QTV", "3\r\nc\r\n");
  other_holder a(dir / "A.QTV");
  const other_holder b(dir / "B.QTV");
  ASSERT_TRUE(a.held() && b.held());
  struct stat sa {};
  ASSERT_EQ(::stat((dir / "A.QTV").c_str(), &sa), 0);
  // Counted from the wait seen begun, not from the thread's start, so that a late start of the
  // wait on a loaded machine cannot make it shorter than 1.2 s.
  std::thread freeing([&] {
    const auto given_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!testing_support::has_lock_waiter(sa) && std::chrono::steady_clock::now() < given_up)
      std::this_thread::sleep_for(milliseconds(2));
    std::this_thread::sleep_for(milliseconds(1200));
    a.release();
  });
  const int fa = ::open((dir / "A.QTV").c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_EQ(lock_bounded(fa, lock_mode::shared, lock_target::record), lock_state::held);
  freeing.join();
  // The 1.2 s waited for A are gone from the budget; B's wait takes the rest.
  EXPECT_FALSE(lock_bound_spent());
  EXPECT_LE(lock_wait_left(), milliseconds(800));
  const int fb = ::open((dir / "B.QTV").c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_EQ(lock_bounded(fb, lock_mode::shared, lock_target::record), lock_state::waited_out);
  EXPECT_TRUE(lock_bound_spent());
  EXPECT_EQ(lock_wait_left(), milliseconds(0));
  // Spent: a held lock is not waited for, a free one is still taken.
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(lock_bounded(fb, lock_mode::exclusive, lock_target::run_directory),
            lock_state::waited_out);
  EXPECT_LT(std::chrono::steady_clock::now() - before, milliseconds(500));
  const int fc = ::open((dir / "C.QTV").c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_EQ(lock_bounded(fc, lock_mode::exclusive, lock_target::record), lock_state::held);
  renew_lock_wait_budget();
  EXPECT_FALSE(lock_bound_spent());
  EXPECT_EQ(lock_wait_left(), lock_wait_bound);
  ::close(fa);
  ::close(fb);
  ::close(fc);
}

TEST(lock_budget, a_read_that_waits_for_no_lock_leaves_the_row_as_it_showed) {
  scratch_dir dir;
  working_directory_guard guard;
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  write_file(dir / "GAME.QTV", "4\r\nshown\r\n");
  browse_row row;
  row.program = "GAME.EXE";
  read_into_row(row);
  ASSERT_EQ(row.facts.state, record_state::ok);
  write_file(dir / "GAME.QTV", "7\r\nrewritten\r\n");
  {
    const other_holder rewriting(dir / "GAME.QTV");
    ASSERT_TRUE(rewriting.held());
    EXPECT_FALSE(read_record_if_free("GAME.QTV").has_value());
    read_into_row(row, lock_wait::none);
    EXPECT_EQ(row.facts.state, record_state::ok);
    EXPECT_EQ(row.facts.level, 4);
    EXPECT_EQ(row.comment, "shown");
    // Waiting for none spends nothing of the budget and says nothing.
    EXPECT_EQ(lock_wait_left(), lock_wait_bound);
  }
  read_into_row(row, lock_wait::none);
  EXPECT_EQ(row.facts.level, 7);
  EXPECT_EQ(row.comment, "rewritten");
  ASSERT_TRUE(read_record_if_free("GAME.QTV").has_value());
  EXPECT_EQ(read_record_if_free("GAME.QTV")->record()->record.level, 7);
}

}  // namespace
}  // namespace quintavo
