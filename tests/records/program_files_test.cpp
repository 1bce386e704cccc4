// SPDX-License-Identifier: GPL-3.0-or-later
#include "records/program_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/scratch.h"

namespace quintavo {
namespace {

using testing::scratch_dir;
using testing::write_file;

std::vector<std::string> walked(const program_masks& masks) {
  std::vector<std::string> met;
  walk_program_files(masks, ".", [&](const std::string& name) { met.push_back(name); });
  return met;
}

std::vector<std::string> held(const program_masks& masks) {
  std::vector<std::string> met;
  const held_program_files programs(masks);
  programs.meet_each([&](const std::string& name) { met.push_back(name); });
  programs.throw_if_failed(".");
  return met;
}

// One pass held meets what the three passes meet, in their order: every .exe before every .com
// before every .bat, the directory's own order within each, the masks applied, names in upper
// case, and nothing that no pass takes.
TEST(held_program_files, one_pass_meets_what_the_three_passes_meet_in_their_order) {
  testing::working_directory_guard guard;
  scratch_dir scratch;
  ASSERT_EQ(::chdir(scratch.path().c_str()), 0);
  for (const char* name : {"z.bat", "B.COM", "a.exe", "C.EXE", "X.EXE.COM", "D.TXT", "E.QTV",
                           "f.Exe", "G.BAT.EXE", "readme", "H.com"})
    write_file(name, "MZ");
  std::filesystem::create_directory("DIR.EXE");

  const std::vector<std::string> three_passes = walked(program_masks());
  ASSERT_EQ(three_passes.size(), 9U);
  EXPECT_EQ(held(program_masks()), three_passes);
  const program_masks some({"?.EXE", "*.COM"});
  EXPECT_EQ(held(some), walked(some));
  EXPECT_EQ(held(some).size(), 6U);
}

}  // namespace
}  // namespace quintavo
