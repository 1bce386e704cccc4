// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/temp_file.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>

#include "platform/directory.h"
#include "platform/process_identity.h"
#include "platform/record_file.h"
#include "support/scratch.h"

namespace quintavo {
namespace {

using testing::entries;
using testing::read_file;
using testing::scratch_dir;
using testing::write_file;

// A short write counts as a failure too. The fatal assertion only returns from this helper, so the
// calling test goes on with the failure recorded.
void write_all_or_fail(int fd, std::string_view bytes) {
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// One way out of a process while its temporary file is live, and how the process ends by it.
struct way_out {
  const char* name;
  std::function<void(temp_file&)> leave;  // never returns: the child ends here
  int signal_number = 0;                  // 0: exit status 0
};

// Each way runs in a child of its own, since several of them end the process. The parent then
// checks how the child ended and what it left in the directory.
TEST(temp_file, every_way_out_before_the_commit_removes_it) {
  const way_out ways[] = {
      {"leaving the scope", [](temp_file&) {}},
      {"an exception", [](temp_file&) { throw std::runtime_error("out"); }},
      {"remove", [](temp_file& t) { t.remove(); }},
      {"exit", [](temp_file&) { std::exit(0); }},
      {"SIGTERM", [](temp_file&) { ::kill(::getpid(), SIGTERM); }, SIGTERM},
      {"SIGINT", [](temp_file&) { ::kill(::getpid(), SIGINT); }, SIGINT},
      {"SIGHUP", [](temp_file&) { ::kill(::getpid(), SIGHUP); }, SIGHUP},
      {"SIGUSR1", [](temp_file&) { ::kill(::getpid(), SIGUSR1); }, SIGUSR1},
      {"SIGSEGV", [](temp_file&) { ::kill(::getpid(), SIGSEGV); }, SIGSEGV},
  };
  for (const way_out& way : ways) {
    scratch_dir scratch;
    write_file(scratch / "R.QTV", "old");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Called after the fork, so the signal set-up stays in the child and the test process keeps
      // its own.
      temp_file_remove_on_signals();
      // The temporary file is declared inside the try block, so its destructor has run before
      // either the catch or the final _exit, which itself runs no destructors.
      try {
        temp_file temp;
        // Codes 90 and 91 tell a failed set-up from a wrong way out. The parent prints the raw
        // wait status, where Linux shows exit code 90 as 90 * 256 = 23040.
        if (temp.create(scratch.path() + "/", "R.QTV", 0600) != 0) ::_exit(90);
        if (::write(temp.fd(), "new", 3) != 3) ::_exit(91);
        // A way that returns falls out of the scope and one that throws unwinds through it; both
        // then reach exit status 0.
        way.leave(temp);
      } catch (const std::runtime_error&) {
      }
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (way.signal_number == 0) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << way.name << ": " << status;
    } else {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == way.signal_number)
          << way.name << ": " << status;
    }
    // The exact set shows that the temporary name is gone, and the old text below that the target
    // was never touched.
    EXPECT_EQ(entries(scratch.path()), std::set<std::string>{"R.QTV"}) << way.name;
    EXPECT_EQ(read_file(scratch / "R.QTV"), "old") << way.name;
  }
}

TEST(temp_file, a_commit_replaces_the_target_and_leaves_no_name_to_remove) {
  scratch_dir scratch;
  write_file(scratch / "R.QTV", "old");
  std::string used_name;
  {
    temp_file temp;
    ASSERT_EQ(temp.create(scratch.path() + "/", "R.QTV", 0600), 0);
    // Kept while the file is live, so that another file can be planted under the same name after
    // the commit.
    used_name = temp.path();
    write_all_or_fail(temp.fd(), "new");
    ASSERT_EQ(temp.close(), 0);
    ASSERT_EQ(temp.commit(scratch / "R.QTV"), 0);
    // Someone else's file under the name the temporary file had: not ours to remove.
    write_file(used_name, "theirs");
    // The planted file has two chances to be removed wrongly, by this call and by the destructor
    // at the end of the block, so it is read only after both.
    temp_file_remove_live();
  }
  EXPECT_EQ(read_file(scratch / "R.QTV"), "new");
  EXPECT_EQ(read_file(used_name), "theirs");
}

TEST(temp_file, a_failed_commit_keeps_it_live_until_the_way_out) {
  scratch_dir scratch;
  {
    temp_file temp;
    ASSERT_EQ(temp.create(scratch.path() + "/", "R.QTV", 0600), 0);
    // The directory of the target does not exist, so the commit fails and the temporary file is
    // still there as the single entry.
    EXPECT_EQ(temp.commit(scratch / "missing/R.QTV"), ENOENT);
    EXPECT_EQ(entries(scratch.path()).size(), 1u);
    // Removes the file while its object is still in scope; the destructor then runs with the file
    // already gone, and the directory is checked again after it.
    temp_file_remove_live();
    EXPECT_TRUE(entries(scratch.path()).empty());
  }
  EXPECT_TRUE(entries(scratch.path()).empty());
}

TEST(temp_file, one_is_live_at_a_time_and_a_failed_create_leaves_none) {
  scratch_dir scratch;
  // Stays in scope to the end, so the next create succeeds only if the failed one did not take the
  // single live place.
  temp_file failed;
  EXPECT_EQ(failed.create(scratch / "missing/", "R.QTV", 0600), ENOENT);
  temp_file first;
  ASSERT_EQ(first.create(scratch.path() + "/", "R.QTV", 0600), 0);
  temp_file second;
  // A second live file is reported by an exception, unlike a failed system call, which comes back
  // as an errno value.
  EXPECT_THROW((void)second.create(scratch.path() + "/", "R.QTV", 0600), std::logic_error);
  first.remove();
  EXPECT_EQ(second.create(scratch.path() + "/", "R.QTV", 0600), 0);
  EXPECT_EQ(entries(scratch.path()).size(), 1u);
}

TEST(temporary_file_name, is_hidden_fits_a_name_and_matches_no_pattern_of_the_editor) {
  scratch_dir scratch;
  write_file(scratch / "MENU.QTV", "");
  std::set<std::string> names;
  for (int i = 0; i < 20; ++i) names.insert(temporary_file_name("MENU.QTV"));
  // The target name has 304 characters, more than the 255 allowed below, so it cannot go into the
  // temporary name whole.
  names.insert(temporary_file_name(std::string(300, 'L') + ".QTV"));
  for (const std::string& name : names) {
    EXPECT_EQ(name.front(), '.') << name;
    EXPECT_LE(name.size(), 255u) << name;
    write_file(scratch / name, "");
  }
  // The set holds at most 21 names, 20 for MENU.QTV and the long one, so the bound tolerates a few
  // repeats.
  EXPECT_GT(names.size(), 15u) << "temporary names should not repeat";
  for (const char* pattern : {"*.exe", "*.com", "*.bat", "*.qtv"}) {
    directory_search search(pattern, scratch.path());
    std::set<std::string> found;
    while (auto name = search.next()) found.insert(*name);
    // The lower-case pattern has to find MENU.QTV, which shows that the search works and that the
    // temporary names beside it are passed over.
    EXPECT_EQ(found, std::string_view(pattern) == "*.qtv" ? std::set<std::string>{"MENU.QTV"}
                                                          : std::set<std::string>{})
        << pattern;
  }
}

}  // namespace
}  // namespace quintavo

namespace quintavo {
namespace {

// A name temporary_file_name would give in a process of `pid`, started at `start`.
std::string name_of_maker(std::uint64_t pid, std::uint64_t start) {
  const process_identity& me = own_process_identity();
  std::string name = temporary_file_name("R.QTV");
  const process_identity parsed = *temporary_file_maker(name);
  EXPECT_EQ(parsed, me);
  // The do loop gives zero one digit, "0", where a while loop would give an empty text. For 36 it
  // puts down 0, then 1 before it: "10".
  const auto base36 = [](std::uint64_t value) {
    std::string text;
    do {
      text.insert(text.begin(), "0123456789abcdefghijklmnopqrstuvwxyz"[value % 36]);
      value /= 36;
    } while (value != 0);
    return text;
  };
  // The dashes on both sides make the search match whole numbers, so pid 12 is not found inside
  // 123.
  const std::string mine = "-" + base36(me.pid) + "-" + base36(me.start) + "-";
  const std::string theirs = "-" + base36(pid) + "-" + base36(start) + "-";
  name.replace(name.find(mine), mine.size(), theirs);
  return name;
}

// Field 22 of /proc/PID/stat, the start time, read as proc(5) lays it out.
std::uint64_t start_time_of(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The command name before this point stands in parentheses and may itself hold spaces or
  // parentheses, so the fields are split only after the last one.
  std::istringstream fields(text.substr(text.rfind(')') + 1));
  std::string field;
  // The first field after the parenthesis is number 3, so twenty reads leave field 22 in the
  // variable.
  for (int n = 3; n <= 22 && fields >> field; ++n) {
  }
  return std::stoull(field);
}

// A process that has ended: its pid, reaped.
std::uint64_t ended_pid() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  // Until it is waited for, an ended child keeps its pid and its /proc entry, so the pid counts as
  // gone only after the wait.
  return static_cast<std::uint64_t>(child);
}

// A record's save clears them: once by its own read of the directory, once by what a walk's
// first pass over it saw: the same files go. A file planted after that pass stays, for the
// pass stood for the read.
TEST(temp_file, a_save_removes_what_a_killed_process_of_ours_left_and_nothing_else) {
  const process_identity& me = own_process_identity();
  if (me.start == 0 || me.pid_namespace == 0) GTEST_SKIP() << "no /proc to tell processes by";
  struct case_ {
    const char* what;
    std::string name;
    bool directory;
    bool stays;
  };
  const std::uint64_t gone = ended_pid();
  const pid_t alive = ::fork();  // another process, running meanwhile
  if (alive == 0) {
    ::pause();
    ::_exit(0);
  }
  // Its start time as the kernel keeps it, whatever else of it changes meanwhile.
  const std::uint64_t alive_start = start_time_of(alive);
  // A maker is told by pid and start time together: our own pid with a start one later names a
  // process that is not running, so that file goes. With start 0 nothing can be told, so the file
  // stays though its pid has ended. The added 7 keeps the directory's name apart from the first
  // case's.
  const std::vector<case_> cases = {
      {"of a process that has ended", name_of_maker(gone, me.start), false, false},
      {"of a pid now held by a later process", name_of_maker(me.pid, me.start + 1), false, false},
      {"of this very process", name_of_maker(me.pid, me.start), false, true},
      {"of another process still running",
       name_of_maker(static_cast<std::uint64_t>(alive), alive_start), false, true},
      {"of a maker whose start was not known", name_of_maker(gone, 0), false, true},
      {"named otherwise", ".R.QTV.tmpabc123", false, true},
      {"not a file", name_of_maker(gone, me.start + 7), true, true},
  };
  // Both at once: a directory is told by its inode, which a removed one could hand on.
  std::array<scratch_dir, 2> scratches;
  for (const bool walked : {false, true}) {
    SCOPED_TRACE(walked ? "after a walk's pass" : "by its own read");
    const scratch_dir& scratch = scratches.at(walked ? 1 : 0);
    std::set<std::string> staying;
    for (const case_& c : cases) {
      if (c.directory) {
        std::filesystem::create_directory(scratch / c.name);
      } else {
        write_file(scratch / c.name, "half a record");
      }
      if (c.stays) staying.insert(c.name);
    }
    write_file(scratch / "R.QTV", "old");
    staying.insert("R.QTV");
    if (walked) {
      // No planted name matches the pattern, so the loop only drives the pass to its end.
      directory_search pass("*.EXE", scratch.path(), directory_search::upper_case,
                            directory_search::feeds_index);
      while (pass.next()) {
      }
      // Its maker has ended, so a fresh read of the directory would remove it; that it stays shows
      // the save went by the pass.
      const std::string late = name_of_maker(gone, me.start + 3);
      write_file(scratch / late, "after the pass");
      staying.insert(late);
    }
    replace_record_file(scratch / "R.QTV", "new");
    // Equality checks both sides: what should go is gone, and the save left no temporary file of
    // its own.
    EXPECT_EQ(entries(scratch.path()), staying);
  }
  ::kill(alive, SIGKILL);
  ::waitpid(alive, nullptr, 0);
}

}  // namespace
}  // namespace quintavo
