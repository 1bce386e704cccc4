// SPDX-License-Identifier: GPL-3.0-or-later
// Another user who holds the locks of many records, or of the run directory, in turn delays a
// run by the bound in all, not by the bound for each record: the waits of a run add up, and the
// run says once that it went on without the locks.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "support/held_lock.h"
#include "support/scratch_root.h"
#include "support/script_run.h"
#include "support/tmux_session.h"

namespace quintavo::e2e {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using steady = std::chrono::steady_clock;

constexpr std::string_view went_on_without =
    "quintavo: waited 2 s in all for locks other processes hold: going on without them\n";
// Far under what the same waits take one bound each (the records' ten, or the directory's one
// for each save), and over the bound with what a run costs besides.
constexpr milliseconds total_ceiling{4000};
constexpr int record_count = 10;

enum class pattern {
  // Held 1.9 s, let go for 2 ms, again and again; each file the run meets next was taken again
  // just before the run reaches it.
  held_and_dropped,
  // Let go 1.8 s after a waiter shows in /proc/locks, then taken again at once.
  freed_on_waiter,
};

void sleep_for(milliseconds span) { std::this_thread::sleep_for(span); }

// The holder's life in a child process: never returns.
[[noreturn]] void hold(const fs::path& path, pattern how, int position, int ready) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
  (void)!::write(ready, "k", 1);
  ::close(ready);
  if (how == pattern::held_and_dropped) {
    // Each one let go 190 ms before the one met before it is.
    sleep_for(milliseconds(1900 - 190 * position));
    for (;;) {
      ::flock(fd, LOCK_UN);
      sleep_for(milliseconds(2));
      ::flock(fd, LOCK_EX);
      sleep_for(milliseconds(1900));
    }
  }
  for (;;) {
    while (!testing_support::has_lock_waiter(st)) sleep_for(milliseconds(5));
    sleep_for(milliseconds(1800));
    ::flock(fd, LOCK_UN);
    ::flock(fd, LOCK_EX);  // at once: as soon as the waiter let go, if it got in first
  }
}

// User nobody's processes, one for each file, that hold its lock in `how`'s pattern until the
// attacker is destroyed.
class lock_attacker {
 public:
  lock_attacker(const std::vector<fs::path>& files, pattern how, const passwd& as) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    for (std::size_t i = 0; i < files.size(); ++i) {
      const pid_t pid = ::fork();
      if (pid == 0) {
        ::close(ready[0]);
        if (::setgroups(0, nullptr) != 0 || ::setgid(as.pw_gid) != 0 || ::setuid(as.pw_uid) != 0)
          ::_exit(1);
        hold(files[i], how, static_cast<int>(i), ready[1]);
      }
      if (pid > 0) holders_.push_back(pid);
    }
    ::close(ready[1]);
    std::size_t taken = 0;
    char byte = 0;
    pollfd wait{ready[0], POLLIN, 0};
    while (taken < files.size() && ::poll(&wait, 1, 10000) == 1 && ::read(ready[0], &byte, 1) == 1)
      ++taken;
    ::close(ready[0]);
    holding_ = taken == files.size() && holders_.size() == files.size();
  }
  ~lock_attacker() {
    for (const pid_t pid : holders_) ::kill(pid, SIGKILL);
    for (const pid_t pid : holders_)
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
  }
  lock_attacker(const lock_attacker&) = delete;
  lock_attacker& operator=(const lock_attacker&) = delete;

  bool holding() const { return holding_; }

 private:
  std::vector<pid_t> holders_;
  bool holding_ = false;
};

std::size_t times_said(const std::string& text, std::string_view line) {
  std::size_t count = 0;
  for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
    ++count;
  return count;
}

class lock_budget : public scratch_root<> {
 protected:
  void SetUp() override {
    nobody_ = ::getpwnam("nobody");
    if (::getuid() != 0 || nobody_ == nullptr)
      GTEST_SKIP() << "needs root and a user nobody to hold the locks; not run";
    ASSERT_NO_FATAL_FAILURE(make_scratch_root("qlockbudget", false));
    fs::permissions(root_, fs::perms(0755));
    for (int i = 0; i < record_count; ++i) {
      const std::string name = "P" + std::to_string(i);
      write_bytes(run_ / (name + ".EXE"), "MZ");
      write_bytes(run_ / (name + ".QTV"), "3\r\nold\r\n");
    }
    // The records in the order every mode meets them: the walk's.
    const script_result listed = quintavo({"--list", "--format=csv"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    std::string problem;
    const auto rows = parse_csv(listed.out, problem);
    ASSERT_TRUE(rows && rows->size() == record_count + 1) << problem << listed.out;
    for (std::size_t r = 1; r < rows->size(); ++r) walk_.push_back((*rows)[r][0]);
  }
  void TearDown() override { remove_scratch_root(); }

  script_result quintavo(const std::vector<std::string>& arguments, std::string input = {}) {
    script_options options;
    options.environment = {"OTHERRUN=" + run_.string(), "LANG=C.UTF-8"};
    if (!input.empty()) options.input = std::move(input);
    return run_quintavo(arguments, options);
  }
  std::vector<fs::path> records_in_walk_order() const {
    std::vector<fs::path> files;
    for (const std::string& program : walk_)
      files.push_back(run_ / (program.substr(0, program.find('.')) + ".QTV"));
    return files;
  }

  const passwd* nobody_ = nullptr;
  std::vector<std::string> walk_;
};

struct lock_case {
  const char* name;
  pattern how;
  bool directory;  // the run directory's lock, else each record's
  std::vector<std::string> arguments;
  bool writes;  // each record holds "5\r\nlate\r\n" afterwards
  // The waits surely reach the bound: each record's holder delays the run again. One lock of the
  // directory may be won back by the run between its saves, and a fast run then waits once.
  bool spends;
};

void PrintTo(const lock_case& c, std::ostream* out) { *out << c.name; }

class lock_patterns : public lock_budget, public ::testing::WithParamInterface<lock_case> {};

TEST_P(lock_patterns, a_run_waits_the_bound_in_all_and_says_once_it_went_on) {
  const lock_case& c = GetParam();
  std::string input;
  if (c.arguments.front() == "--apply") {
    input = "program,level,comment\n";
    for (const std::string& program : walk_) input += program + ",5,late\n";
  }
  const lock_attacker attacker(c.directory ? std::vector<fs::path>{run_} : records_in_walk_order(),
                               c.how, *nobody_);
  if (!attacker.holding()) GTEST_SKIP() << "user nobody cannot lock in " << run_ << "; not run";
  const steady::time_point started = steady::now();
  const script_result r = quintavo(c.arguments, input);
  const auto took = std::chrono::duration_cast<milliseconds>(steady::now() - started);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_LT(took, total_ceiling) << r.err;
  EXPECT_LE(times_said(r.err, went_on_without), 1U) << r.err;
  if (c.spends) {
    EXPECT_EQ(times_said(r.err, went_on_without), 1U) << r.err;
  }
  for (const std::string& program : walk_) {
    const std::string record = program.substr(0, program.find('.')) + ".QTV";
    EXPECT_EQ(read_bytes(run_ / record), c.writes ? "5\r\nlate\r\n" : "3\r\nold\r\n") << record;
  }
}

const std::vector<std::string> list_all = {"--list", "--format=csv"};
const std::vector<std::string> set_all = {"--set", "P*.EXE", "5", "late"};
const std::vector<std::string> apply_all = {"--apply", "-"};

INSTANTIATE_TEST_SUITE_P(
    lock_budget, lock_patterns,
    ::testing::Values(lock_case{"list_records_held_and_dropped", pattern::held_and_dropped, false,
                                list_all, false, true},
                      lock_case{"set_records_held_and_dropped", pattern::held_and_dropped, false,
                                set_all, true, true},
                      lock_case{"apply_records_held_and_dropped", pattern::held_and_dropped, false,
                                apply_all, true, true},
                      lock_case{"list_records_freed_on_waiter", pattern::freed_on_waiter, false,
                                list_all, false, true},
                      lock_case{"set_records_freed_on_waiter", pattern::freed_on_waiter, false,
                                set_all, true, true},
                      lock_case{"apply_records_freed_on_waiter", pattern::freed_on_waiter, false,
                                apply_all, true, true},
                      lock_case{"set_directory_held_and_dropped", pattern::held_and_dropped, true,
                                set_all, true, false},
                      lock_case{"apply_directory_held_and_dropped", pattern::held_and_dropped, true,
                                apply_all, true, false},
                      lock_case{"set_directory_freed_on_waiter", pattern::freed_on_waiter, true,
                                set_all, true, false},
                      lock_case{"apply_directory_freed_on_waiter", pattern::freed_on_waiter, true,
                                apply_all, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The browse screen's refresh of the rows in view waits for no lock, so a key shows at once
// however the records' locks are held; the work of one key waits the bound at most.
TEST_F(lock_budget, a_browse_key_shows_within_the_bound_while_every_record_is_held) {
  for (const pattern how : {pattern::held_and_dropped, pattern::freed_on_waiter}) {
    SCOPED_TRACE(how == pattern::held_and_dropped ? "held and dropped" : "freed on a waiter");
    const lock_attacker attacker(records_in_walk_order(), how, *nobody_);
    if (!attacker.holding()) GTEST_SKIP() << "user nobody cannot lock in " << run_ << "; not run";
    tmux_session pane("LC_ALL=C.UTF-8 exec " + shell_quote(QUINTAVO_BINARY) + " --browse -C " +
                          shell_quote(run_.string()),
                      80, 24);
    ASSERT_TRUE(pane.wait_for("sorted: walk", std::chrono::seconds(10))) << pane.capture();
    const std::string first = "║► " + walk_[0];
    ASSERT_TRUE(pane.wait_for(first, std::chrono::seconds(10))) << pane.capture();
    sleep_for(milliseconds(600));  // the refreshes of the rows in view under way
    for (const std::size_t row : {1U, 2U, 3U}) {
      const steady::time_point pressed = steady::now();
      pane.press("Down");
      ASSERT_TRUE(pane.wait_for("║► " + walk_[row], total_ceiling)) << pane.capture();
      EXPECT_LT(steady::now() - pressed, total_ceiling);
    }
  }
}

}  // namespace
}  // namespace quintavo::e2e
