// SPDX-License-Identifier: GPL-3.0-or-later
// The list following the directory: a look before an edit sees the directory as it is then,
// not as a pass that began before it read it.
#include "browse/browse_follow.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/scratch.h"

namespace quintavo {
namespace {

using testing::scratch_dir;
using testing::working_directory_guard;
using testing::write_file;

std::string program(int n) { return "P" + std::to_string(n) + ".EXE"; }

TEST(browse_follow, a_look_now_drops_the_names_a_pass_under_way_read_before_they_went) {
  const scratch_dir dir;
  const working_directory_guard back;
  // More programs than one slice of a pass reads, so that a pass is under way after a step.
  constexpr int programs = 6000;
  for (int n = 0; n < programs; ++n) write_file(dir / program(n), "");
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  const program_masks all;
  browse_follow follow(all);
  browse_list list({});
  // The directory is too young to trust: the first look due begins a pass.
  EXPECT_FALSE(follow.step(list, 1000, dir.path()));
  ASSERT_TRUE(follow.reading());
  for (int n = 0; n < programs; ++n) ASSERT_EQ(std::remove(program(n).c_str()), 0);
  write_file(dir / "NEW.EXE", "");
  follow.now(list, 1001, dir.path());
  std::vector<std::string> names;
  for (const browse_row& row : list.rows()) names.push_back(row.program);
  EXPECT_EQ(names, std::vector<std::string>{"NEW.EXE"});
}

}  // namespace
}  // namespace quintavo
