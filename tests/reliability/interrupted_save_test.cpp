// SPDX-License-Identifier: GPL-3.0-or-later
// A signal sent to the real binary while its save is held, by a preloaded test library, between
// the temporary file and the rename, or in place between the cut and the write: no temporary
// file is left, the record holds its old or its new bytes whole, and the process ends by the
// signal (a shell sees 128 + its number), or as Ctrl-C for the editor's INT.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "support/editor_pty.h"
#include "support/held_call.h"
#include "support/run_files.h"

namespace quintavo::reliability {
namespace {

const std::string old_bytes = "4\r\nkept\r\n";
const std::string new_bytes = "7\r\nnew comment\r\n";

enum class saver { set, editor };
enum class save_way { rename, in_place };

struct interrupted_save {
  saver who;
  save_way way;
  int signal_number;
  bool finished;                 // the save goes on to the end; else it is undone
  bool ends_as_ctrl_c = false;   // exit 255 after "^C" instead of ending by the signal
  bool another_program = false;  // the editor has a second file to offer after the save
};

std::string name_of(const interrupted_save& c) {
  std::string name = c.who == saver::set ? "set_" : "editor_";
  name += c.way == save_way::rename ? "rename_" : "in_place_";
  name += sigabbrev_np(c.signal_number);
  if (c.another_program) name += "_then_another_program";
  return name;
}

void PrintTo(const interrupted_save& c, std::ostream* out) { *out << name_of(c); }

std::vector<interrupted_save> cases() {
  std::vector<interrupted_save> list;
  // --set: the temporary file is removed, or a rewrite in place waits for the signal.
  for (const int s : {SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGSEGV, SIGABRT})
    list.push_back({saver::set, save_way::rename, s, false});
  for (const int s : {SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGABRT})
    list.push_back({saver::set, save_way::in_place, s, true});
  // The editor: INT, TERM and HUP end it once the save is done; the rest undo the save.
  list.push_back({saver::editor, save_way::rename, SIGTERM, true});
  list.push_back({saver::editor, save_way::rename, SIGTERM, true, false, true});
  list.push_back({saver::editor, save_way::rename, SIGINT, true, true});
  list.push_back({saver::editor, save_way::rename, SIGHUP, true});
  for (const int s : {SIGUSR1, SIGSEGV, SIGABRT})
    list.push_back({saver::editor, save_way::rename, s, false});
  list.push_back({saver::editor, save_way::in_place, SIGTERM, true});
  list.push_back({saver::editor, save_way::in_place, SIGINT, true, true});
  list.push_back({saver::editor, save_way::in_place, SIGHUP, true});
  for (const int s : {SIGUSR1, SIGABRT})
    list.push_back({saver::editor, save_way::in_place, s, true});
  return list;
}

class interrupted : public ::testing::TestWithParam<interrupted_save> {
 protected:
  void SetUp() override {
    root_ = make_scratch_directory("interrupted");
    run_ = root_ / "run";
    fs::create_directories(run_);
    fs::create_directories(root_ / "start");
    hold_.emplace(root_ / "fifos");
    ASSERT_TRUE(hold_->ready()) << std::strerror(errno);
  }
  void TearDown() override {
    hold_.reset();
    remove_scratch(root_);
  }

  launch_options options(const interrupted_save& c) const {
    launch_options o;
    o.run_directory = run_.string();
    o.start_directory = (root_ / "start").string();
    o.environment = hold_->environment(c.way == save_way::rename ? "fsync" : "ftruncate");
    if (c.who == saver::set) o.arguments = {"--set", "TOOL.EXE", "7", "new comment"};
    return o;
  }

  // The temporary files in the run directory, with their bytes.
  std::vector<std::string> temporary_files() const {
    std::vector<std::string> found;
    for (const std::string& name : entries(run_))
      if (name.rfind(".TOOL.QTV.tmp", 0) == 0) found.push_back(name);
    return found;
  }

  fs::path root_;
  fs::path run_;
  std::optional<testing_support::held_call> hold_;
};

TEST_P(interrupted, leaves_no_temporary_file_and_the_record_whole) {
  const interrupted_save& c = GetParam();
  write_bytes(run_ / "TOOL.EXE", "MZ");
  write_bytes(run_ / "TOOL.QTV", old_bytes);
  std::set<std::string> expected_entries{"TOOL.EXE", "TOOL.QTV"};
  if (c.another_program) {
    write_bytes(run_ / "ZED.COM", "MZ");
    expected_entries.insert("ZED.COM");
  }
  // A second link: the save must rewrite the record in place.
  if (c.way == save_way::in_place) fs::create_hard_link(run_ / "TOOL.QTV", root_ / "link.QTV");

  editor_pty process(options(c));
  if (c.who == saver::editor) {
    ASSERT_TRUE(process.wait_for("Filename")) << process.output();
    ASSERT_TRUE(process.wait_for("needed")) << process.output();
    process.type("7\rnew comment\r\r");
  }
  ASSERT_TRUE(process.pump_until(hold_->held_fd(), std::chrono::seconds(20)))
      << "the save was never held; output:\n"
      << process.output();
  // Where the save stands as the signal comes.
  if (c.way == save_way::rename) {
    const std::vector<std::string> temporary = temporary_files();
    ASSERT_EQ(temporary.size(), 1u);
    EXPECT_EQ(read_bytes(run_ / temporary.front()), new_bytes);
    EXPECT_EQ(read_bytes(run_ / "TOOL.QTV"), old_bytes);
  } else {
    EXPECT_EQ(read_bytes(run_ / "TOOL.QTV"), "") << "the record was not cut yet";
  }

  ASSERT_EQ(::kill(process.pid(), c.signal_number), 0);
  ASSERT_TRUE(hold_->release());
  const std::optional<int> status = process.wait();
  ASSERT_TRUE(status) << "it did not end; output:\n" << process.output();

  if (c.ends_as_ctrl_c) {
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 255) << describe_status(*status);
    EXPECT_NE(process.output().find("^C"), std::string::npos) << process.output();
  } else {
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == c.signal_number)
        << describe_status(*status) << "; output:\n"
        << process.output();
  }
  EXPECT_EQ(read_bytes(run_ / "TOOL.QTV"), c.finished ? new_bytes : old_bytes);
  EXPECT_EQ(entries(run_), expected_entries) << "a temporary file was left";
  if (c.way == save_way::in_place) {
    EXPECT_EQ(read_bytes(root_ / "link.QTV"), new_bytes) << "the record was not kept in place";
  }
  if (c.who == saver::editor) {
    EXPECT_EQ(terminal_left_unrestored(process), "");
  }
  EXPECT_EQ(sanitizer_report(process.output()), "");
}

// A batch keeps the signals held from its first save of a lock window on: TERM during a later
// save ends the run once that save is whole (or undone, when it began a window of its own), and
// before any record after it is begun.
TEST_F(interrupted, a_signal_during_a_later_save_of_a_batch_ends_it_after_that_save) {
  const std::vector<std::string> programs = {"ONE", "TWO", "TRI"};
  std::string rows = "program,level,comment\n";
  for (const std::string& p : programs) {
    write_bytes(run_ / (p + ".EXE"), "MZ");
    write_bytes(run_ / (p + ".QTV"), old_bytes);
    rows += p + ".EXE,7,new comment\n";
  }
  write_bytes(root_ / "rows.csv", rows);
  launch_options o = options({saver::set, save_way::rename, SIGTERM, false});
  o.environment.push_back("QUINTAVO_TEST_HOLD_NTH=2");
  o.arguments = {"--apply", (root_ / "rows.csv").string()};
  editor_pty process(o);
  ASSERT_TRUE(process.pump_until(hold_->held_fd(), std::chrono::seconds(20)))
      << "the second save was never held; output:\n"
      << process.output();
  ASSERT_EQ(::kill(process.pid(), SIGTERM), 0);
  ASSERT_TRUE(hold_->release());
  const std::optional<int> status = process.wait();
  ASSERT_TRUE(status) << "it did not end; output:\n" << process.output();
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM)
      << describe_status(*status) << "; output:\n"
      << process.output();
  EXPECT_EQ(read_bytes(run_ / "ONE.QTV"), new_bytes);
  const std::string second = read_bytes(run_ / "TWO.QTV").value_or("(none)");
  EXPECT_TRUE(second == old_bytes || second == new_bytes) << second;
  EXPECT_EQ(read_bytes(run_ / "TRI.QTV"), old_bytes) << "a save begun after the signal came";
  std::set<std::string> expected;
  for (const std::string& p : programs) expected.insert({p + ".EXE", p + ".QTV"});
  EXPECT_EQ(entries(run_), expected) << "a temporary file was left";
  EXPECT_EQ(sanitizer_report(process.output()), "");
}

INSTANTIATE_TEST_SUITE_P(signals, interrupted, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<interrupted_save>& info) {
                           return name_of(info.param);
                         });

}  // namespace
}  // namespace quintavo::reliability
