// SPDX-License-Identifier: GPL-3.0-or-later
// The editor limited to the programs named, on the scripted terminal: which files are offered,
// what carries over between them, and the closing screen's first row.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "editor/editor.h"
#include "editor/row_text.h"
#include "screen/keys.h"
#include "screen/kit.h"
#include "support/terminal_scripted.h"

namespace quintavo {
namespace {

namespace fs = std::filesystem;

class named_programs : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_cwd_ = fs::current_path();
    char pattern[] = "/tmp/qen-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    fs::create_directory(root_ / "run");
    fs::current_path(root_);
    ::setenv("OTHERRUN", (root_ / "run").c_str(), 1);
  }
  void TearDown() override {
    fs::current_path(saved_cwd_);
    ::unsetenv("OTHERRUN");
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  void write(const std::string& name, std::string_view bytes) {
    std::ofstream(root_ / "run" / name) << bytes;
  }
  std::optional<std::string> read(const std::string& name) {
    std::ifstream in(root_ / "run" / name, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Runs the editor with the masks; at every wait for a key, notes the name line and the
  // level field, and answers with the next keys of `answers`.
  void run(std::vector<std::string> masks, std::vector<std::vector<int>> answers) {
    state_.only = program_masks(std::move(masks));
    std::size_t next = 0;
    term_.on_empty = [&](scripted_terminal& t) {
      ASSERT_LT(next, answers.size()) << "the editor wants more keys than the script has";
      const screen& s = *t.shown();
      seen_.push_back(row_text(s, 7, 30, 41) + "|" + row_text(s, 5, 40, 41));
      for (int key : answers[next++]) t.push_key(key);
    };
    run_editor(kit_, state_);
    EXPECT_EQ(next, answers.size()) << "the editor ended before the script did";
  }
  std::string first_closing_row() { return row_text(kit_.grid(), 1, 1, 11); }

  fs::path saved_cwd_, root_;
  scripted_terminal term_{25, true};
  kit kit_{term_};
  editor_state state_;
  std::vector<std::string> seen_;
};

const std::vector<int> enter = {key::enter};

TEST_F(named_programs, only_matching_files_are_offered_and_the_level_carries_between_them) {
  write("SKIPPED.EXE", "MZ");
  write("DOOR1.EXE", "MZ");
  write("OTHER.COM", "MZ");
  // One program file per pass named, so the order of the passes is the only order.
  run({"DOOR1.exe", "z.bat"}, {{'7', key::enter}, enter, enter});  // level 7, comment, prompt
  EXPECT_EQ(seen_, (std::vector<std::string>{"DOOR1.EXE   |1\xFA", "DOOR1.EXE   |7\xFA",
                                             "DOOR1.EXE   |7\xFA"}));
  EXPECT_EQ(read("DOOR1.QTV"), "7\r\n\r\n");
  EXPECT_FALSE(read("SKIPPED.QTV"));
  EXPECT_FALSE(read("OTHER.QTV"));
  // The .COM and .BAT passes offered nothing, yet DOOR1.EXE was offered: no no-files line.
  EXPECT_EQ(first_closing_row(), std::string(11, ' '));
}

TEST_F(named_programs, without_masks_the_last_empty_pass_still_shows_the_no_files_line) {
  write("DOOR1.EXE", "MZ");
  run({}, {enter, enter, enter});
  EXPECT_EQ(first_closing_row(), "No .EXE , .");
}

TEST_F(named_programs, carry_over_follows_the_files_offered_not_the_files_skipped) {
  write("A1.EXE", "MZ");
  write("A1.QTV", "9\r\nstored\r\n");
  write("B.EXE", "MZ");
  write("A2.EXE", "MZ");
  // B.EXE is skipped wherever the directory puts it; A2.EXE (no record) gets the level of
  // whichever A file came before it in this pass, or 1 when it comes first.
  std::vector<std::vector<int>> answers(6, enter);
  run({"a?.EXE"}, answers);
  ASSERT_EQ(seen_.size(), 6u);
  const bool a1_first = seen_[0].starts_with("A1.EXE");
  EXPECT_EQ(seen_[a1_first ? 3 : 0],
            std::string(a1_first ? "A2.EXE      |9\xFA" : "A2.EXE      |1\xFA"));
  EXPECT_EQ(read("A2.QTV"), a1_first ? "9\r\n\r\n" : "1\r\n\r\n");
  EXPECT_FALSE(read("B.QTV"));
}

}  // namespace
}  // namespace quintavo
