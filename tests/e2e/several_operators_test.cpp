// SPDX-License-Identifier: GPL-3.0-or-later
// Several operators and scripts on one run directory at once, through the real binary: no
// change is lost, no read is torn, and no lock of another user ever stops a save.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/other_user.h"
#include "support/scratch.h"
#include "support/scratch_root.h"
#include "support/script_run.h"
#include "support/tmux_session.h"

namespace quintavo::e2e {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view changed_notice = "The record was changed by another program.";

// Until the pane no longer shows `text`; false at the timeout.
bool wait_until_gone(tmux_session& pane, std::string_view text) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  do {
    if (pane.capture().find(text) == std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

class several_operators : public scratch_root<> {
 protected:
  void SetUp() override {
    make_scratch_root("qops", false);
    write_bytes(run_ / "MENU.EXE", "MZ");
  }
  void TearDown() override {
    editors_.clear();
    remove_scratch_root();
  }

  // An editor on the run directory, in a pane of its own; its exit status goes to NAME.status.
  tmux_session& start_editor(const std::string& name) {
    const fs::path script = root_ / (name + ".sh");
    std::ofstream(script) << "cd " << shell_quote(run_.string()) << " || exit 1\n"
                          << "OTHERRUN=" << shell_quote(run_.string()) << " "
                          << shell_quote(QUINTAVO_BINARY) << "\n"
                          << "echo $? > " << shell_quote((root_ / (name + ".status")).string())
                          << "\nexec sleep 600\n";
    editors_.push_back(std::make_unique<tmux_session>("sh " + shell_quote(script.string())));
    return *editors_.back();
  }
  std::string status_of(const std::string& name) {
    const auto s = wait_for_file(root_ / (name + ".status"));
    return s ? s->substr(0, s->find('\n')) : "(no status)";
  }

  script_result quintavo(const std::vector<std::string>& arguments, script_options options = {}) {
    options.environment.push_back("OTHERRUN=" + run_.string());
    options.environment.push_back("LANG=C.UTF-8");
    return run_quintavo(arguments, options);
  }

  std::optional<std::string> record(const std::string& name = "MENU.QTV") {
    return read_bytes(run_ / name);
  }
  std::set<std::string> entries_of_run() {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(run_)) names.insert(e.path().filename().string());
    return names;
  }

  // Types a level and a comment and waits at the confirmation prompt.
  static void enter_values(tmux_session& pane, std::string_view level, std::string_view comment) {
    ASSERT_TRUE(pane.wait_for("Enter the User Level needed to Execute")) << pane.capture();
    pane.type(level);
    pane.press("Enter");
    ASSERT_TRUE(pane.wait_for("Enter the Comment for")) << pane.capture();
    pane.type(comment);
    pane.press("Enter");
    ASSERT_TRUE(pane.wait_for("-> Enter to Accept")) << pane.capture();
  }
  // Enter in both fields and at the prompt: what is shown is saved.
  static void confirm_as_shown(tmux_session& pane) {
    pane.press("Enter");
    pane.press("Enter");
    ASSERT_TRUE(pane.wait_for("-> Enter to Accept")) << pane.capture();
    pane.press("Enter");
  }

  std::vector<std::unique_ptr<tmux_session>> editors_;
};

// Another program changes the record while the editor shows it: the confirmation saves
// nothing, says so, and shows the file again as it is stored now; confirming then saves.
TEST_F(several_operators, a_record_changed_while_the_editor_shows_it_is_shown_again_not_lost) {
  struct case_ {
    const char* what;
    std::optional<std::string> stored;        // when the editor shows the file
    std::function<void()> meanwhile;          // the other program
    std::optional<std::string> kept;          // the record while the notice shows
    std::string shown_again;                  // in the pane once it is shown again
    std::function<void(tmux_session&)> then;  // the operator, on seeing it
    std::string saved;                        // the record at the end
  };
  const auto set_by_script = [&] {
    const script_result r = quintavo({"--set", "MENU.EXE", "9", "changed by a script"});
    EXPECT_EQ(r.status, 0) << r.err;
  };
  const auto retype = [](tmux_session& pane) {
    enter_values(pane, "5", "mine again");
    pane.press("Enter");
  };
  const std::vector<case_> cases = {
      {"--set saved meanwhile", "3\r\nold\r\n", set_by_script, "9\r\nchanged by a script\r\n",
       "changed by a script", retype, "5\r\nmine again\r\n"},
      {"a record created meanwhile", std::nullopt,
       [&] { write_bytes(run_ / "MENU.QTV", "4\r\nmade meanwhile\r\n"); },
       "4\r\nmade meanwhile\r\n", "made meanwhile", confirm_as_shown, "4\r\nmade meanwhile\r\n"},
      {"the record removed meanwhile", "3\r\nold\r\n", [&] { fs::remove(run_ / "MENU.QTV"); },
       std::nullopt, "mine", confirm_as_shown, "5\r\nmine\r\n"},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(run_ / "MENU.QTV");
    if (c.stored) write_bytes(run_ / "MENU.QTV", *c.stored);
    const std::string name = "editor" + std::to_string(&c - cases.data());
    tmux_session& pane = start_editor(name);
    ASSERT_TRUE(pane.wait_for("Filename : MENU.EXE")) << pane.capture();
    enter_values(pane, "5", "mine");
    c.meanwhile();
    pane.press("Enter");
    ASSERT_TRUE(pane.wait_for(changed_notice)) << pane.capture();
    EXPECT_TRUE(pane.wait_for("Record Changed!")) << pane.capture();
    EXPECT_EQ(record(), c.kept);
    pane.press("Enter");
    ASSERT_TRUE(wait_until_gone(pane, changed_notice)) << pane.capture();
    EXPECT_TRUE(pane.wait_for(c.shown_again)) << pane.capture();
    c.then(pane);
    EXPECT_EQ(status_of(name), "0") << pane.capture();
    EXPECT_EQ(record(), c.saved);
    EXPECT_EQ(entries_of_run(), (std::set<std::string>{"MENU.EXE", "MENU.QTV"}));
  }
}

// The other order: the editor's save lands first, and --set reads it under the lock.
TEST_F(several_operators, a_set_after_the_editors_save_builds_on_it) {
  write_bytes(run_ / "MENU.QTV", "3\r\nold\r\n");
  write_bytes(run_ / "TOOL.COM", "MZ");
  tmux_session& pane = start_editor("editor");
  ASSERT_TRUE(pane.wait_for("Filename : MENU.EXE")) << pane.capture();
  enter_values(pane, "5", "mine");
  pane.press("Enter");
  ASSERT_TRUE(pane.wait_for("Filename : TOOL.COM")) << pane.capture();
  EXPECT_EQ(record(), "5\r\nmine\r\n");
  const script_result set = quintavo({"--set", "MENU.EXE", "9"});  // the stored comment stays
  EXPECT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(record(), "9\r\nmine\r\n");
  pane.press("Enter");
  pane.press("Enter");
  ASSERT_TRUE(pane.wait_for("-> Enter to Accept")) << pane.capture();
  pane.press("Escape");
  EXPECT_EQ(status_of("editor"), "0") << pane.capture();
  EXPECT_EQ(record(), "9\r\nmine\r\n");
  EXPECT_EQ(record("TOOL.QTV"), std::nullopt);
}

TEST_F(several_operators, two_editors_on_one_directory_never_undo_each_other) {
  write_bytes(run_ / "MENU.QTV", "3\r\nold\r\n");
  tmux_session& first = start_editor("first");
  tmux_session& second = start_editor("second");
  ASSERT_TRUE(first.wait_for("Filename : MENU.EXE")) << first.capture();
  ASSERT_TRUE(second.wait_for("Filename : MENU.EXE")) << second.capture();
  enter_values(first, "5", "from the first");
  enter_values(second, "7", "from the second");
  first.press("Enter");
  EXPECT_EQ(status_of("first"), "0") << first.capture();
  EXPECT_EQ(record(), "5\r\nfrom the first\r\n");
  second.press("Enter");
  ASSERT_TRUE(second.wait_for(changed_notice)) << second.capture();
  EXPECT_EQ(record(), "5\r\nfrom the first\r\n");
  second.press("Enter");
  ASSERT_TRUE(wait_until_gone(second, changed_notice)) << second.capture();
  EXPECT_TRUE(second.wait_for("from the first")) << second.capture();
  confirm_as_shown(second);
  EXPECT_EQ(status_of("second"), "0") << second.capture();
  EXPECT_EQ(record(), "5\r\nfrom the first\r\n");
}

// A hard-linked record is rewritten in place, where a reader without a lock could see it cut
// short. A reader locks the record it reads and the writer the descriptor it writes: every
// read sees one whole record, and three readers at once never make a save wait out the bound.
TEST_F(several_operators, no_list_ever_reads_a_record_that_set_is_rewriting_in_place) {
  const std::string first(60, 'A'), second(60, 'B');
  write_bytes(run_ / "MENU.QTV", "6\r\nstart\r\n");
  (void)testing::mark_hidden(run_ / "MENU.QTV");  // as a save leaves it: the list says ok
  fs::create_hard_link(run_ / "MENU.QTV", run_ / "MENU.LNK");
  const std::set<std::pair<std::string, std::string>> whole = {
      {"6", "start"}, {"7", first}, {"8", second}};

  std::atomic<bool> writing{true};
  std::vector<int> set_statuses;
  std::vector<std::string> set_errors;
  std::thread writer([&] {
    for (int i = 0; i < 250; ++i) {
      const bool odd = i % 2 != 0;
      const script_result r =
          quintavo({"--set", "MENU.EXE", odd ? "8" : "7", odd ? second : first});
      set_statuses.push_back(r.status);
      if (!r.err.empty()) set_errors.push_back(r.err);
    }
    writing = false;
  });
  constexpr int reader_count = 3;
  std::array<int, reader_count> reads{};
  std::array<std::vector<std::string>, reader_count> torn;
  std::vector<std::thread> readers;
  for (int k = 0; k < reader_count; ++k) {
    readers.emplace_back([&, k] {
      while (writing) {
        const script_result list = quintavo({"--list", "--format=csv", "MENU.EXE"});
        ++reads[k];
        std::string problem;
        const auto rows = parse_csv(list.out, problem);
        if (list.status != 0 || !rows || rows->size() != 2 || (*rows)[1].size() != 5 ||
            whole.count({(*rows)[1][1], (*rows)[1][2]}) == 0 || (*rows)[1][4] != "ok") {
          torn[k].push_back("status " + std::to_string(list.status) + ": " + list.out + list.err);
        }
      }
    });
  }
  writer.join();
  for (std::thread& reader : readers) reader.join();
  for (int k = 0; k < reader_count; ++k) {
    EXPECT_GT(reads[k], 0);
    EXPECT_TRUE(torn[k].empty()) << torn[k].size() << " of " << reads[k]
                                 << " reads saw a torn record, first:\n"
                                 << torn[k].front();
  }
  EXPECT_EQ(set_statuses, std::vector<int>(250, 0));
  EXPECT_TRUE(set_errors.empty()) << set_errors.size() << " saves waited, first:\n"
                                  << set_errors.front();
  EXPECT_EQ(record(), "8\r\n" + second + "\r\n");
  EXPECT_TRUE(fs::equivalent(run_ / "MENU.QTV", run_ / "MENU.LNK")) << "no longer in place";
}

// A process of another user holds the lock of the run directory or of a file in it and does not
// let go.
class lock_holder {
 public:
  lock_holder(const fs::path& held, int operation, uid_t user, gid_t group) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      if (::setgroups(0, nullptr) != 0 || ::setgid(group) != 0 || ::setuid(user) != 0) ::_exit(1);
      const int fd = ::open(held.c_str(), O_RDONLY);
      if (fd < 0 || ::flock(fd, operation) != 0) ::_exit(1);
      (void)!::write(ready[1], "k", 1);
      ::sleep(60);  // far longer than any save waits
      ::_exit(0);
    }
    ::close(ready[1]);
    char byte = 0;
    holding_ = pid_ > 0 && ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
  }
  ~lock_holder() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  lock_holder(const lock_holder&) = delete;
  lock_holder& operator=(const lock_holder&) = delete;

  bool holding() const { return holding_; }
  // Still there, so the lock was never given up.
  bool still_holding() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }

 private:
  pid_t pid_ = -1;
  bool holding_ = false;
};

TEST_F(several_operators, another_users_lock_delays_a_save_or_a_read_but_never_stops_it) {
  const passwd* nobody = ::getpwnam("nobody");
  if (nobody == nullptr) GTEST_SKIP() << "there is no user nobody to hold the lock; not run";
  fs::permissions(root_, fs::perms(0755));
  write_bytes(run_ / "MENU.QTV", "3\r\nold\r\n");
  write_bytes(run_ / "TOOL.COM", "MZ");
  struct case_ {
    const char* what;
    const char* held;  // in the run directory; "" for the directory itself
    int lock;
    std::vector<std::string> arguments;
    std::string out;     // standard output
    std::string err;     // standard error
    std::string record;  // afterwards
  };
  // Said once for the run: the wait, then going on without the lock.
  const std::string without_lock =
      "quintavo: waiting for the run directory's lock: another process holds it\n"
      "quintavo: waited 2 s in all for locks other processes hold: going on without them\n";
  const std::vector<case_> cases = {
      {"a save against a shared lock",
       "",
       LOCK_SH,
       {"--set", "MENU.EXE", "6", "while held"},
       "",
       without_lock,
       "6\r\nwhile held\r\n"},
      {"a save against an exclusive lock",
       "",
       LOCK_EX,
       {"--set", "MENU.EXE", "7", "held harder"},
       "",
       without_lock,
       "7\r\nheld harder\r\n"},
      // The bound is the run's: waited once, said once, then every record saved without it.
      {"a save of every program against an exclusive lock",
       "",
       LOCK_EX,
       {"--set", "--", "*", "7", "held harder"},
       "",
       without_lock,
       "7\r\nheld harder\r\n"},
      // A reader takes no lock on the directory (it meets an in-place writer on the record's
      // own file): the directory's lock does not delay it at all.
      {"a list against an exclusive lock",
       "",
       LOCK_EX,
       {"--list", "--format=csv"},
       "program,level,comment,record,status\nMENU.EXE,7,held harder,MENU.QTV,ok\n"
       "TOOL.COM,7,held harder,TOOL.QTV,ok\n",
       "",  // a reader locks the record it reads, never the directory
       "7\r\nheld harder\r\n"},
      // A reader waits for an in-place rewrite of the record it reads, and says whose lock.
      {"a list against an exclusive lock of the record",
       "MENU.QTV",
       LOCK_EX,
       {"--list", "--format=csv", "MENU.EXE"},
       "program,level,comment,record,status\nMENU.EXE,7,held harder,MENU.QTV,ok\n",
       "quintavo: waiting for a record's lock: another process holds it\n"
       "quintavo: waited 2 s in all for locks other processes hold: going on without them\n",
       "7\r\nheld harder\r\n"},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.what);
    const lock_holder holder(run_ / c.held, c.lock, nobody->pw_uid, nobody->pw_gid);
    if (!holder.holding()) GTEST_SKIP() << "user nobody cannot lock " << run_ << "; not run";
    const script_result r = quintavo(c.arguments);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(record(), c.record);
    EXPECT_TRUE(holder.still_holding()) << "the lock was let go: the run did not go on without it";
  }
}

}  // namespace
}  // namespace quintavo::e2e
