#include "platform/record_file.h"

#include <gtest/gtest.h>

#include <set>

#include "platform/directory.h"
#include "platform/scratch.h"

namespace quintavo {
namespace {

using testing::scratch_dir;
using testing::write_file;

TEST(find_record_file, exact_spelling_first_then_ignoring_case_else_the_name_itself) {
  scratch_dir scratch;
  write_file(scratch / "menu.qtv", "");
  EXPECT_EQ(find_record_file(scratch / "MENU.QTV"), scratch / "menu.qtv");
  write_file(scratch / "Menu.Qtv", "");
  EXPECT_EQ(find_record_file(scratch / "MENU.QTV"), scratch / "Menu.Qtv");  // the smaller of the two
  write_file(scratch / "MENU.QTV", "");
  EXPECT_EQ(find_record_file(scratch / "MENU.QTV"), scratch / "MENU.QTV");
  EXPECT_EQ(find_record_file(scratch / "menu.qtv"), scratch / "menu.qtv");
  EXPECT_EQ(find_record_file(scratch / "OTHER.QTV"), scratch / "OTHER.QTV");
  EXPECT_EQ(find_record_file(scratch / "missing-dir/MENU.QTV"), scratch / "missing-dir/MENU.QTV");
}

TEST(find_record_file, a_dangling_link_of_the_exact_name_is_the_record) {
  scratch_dir scratch;
  write_file(scratch / "menu.qtv", "");
  ASSERT_EQ(::symlink("nowhere", (scratch / "MENU.QTV").c_str()), 0);
  EXPECT_EQ(find_record_file(scratch / "MENU.QTV"), scratch / "MENU.QTV");
}

TEST(temporary_file_name, is_hidden_fits_a_name_and_matches_no_pattern_of_the_editor) {
  scratch_dir scratch;
  write_file(scratch / "MENU.QTV", "");
  std::set<std::string> names;
  for (int i = 0; i < 20; ++i) names.insert(temporary_file_name("MENU.QTV"));
  names.insert(temporary_file_name(std::string(300, 'L') + ".QTV"));
  for (const std::string& name : names) {
    EXPECT_EQ(name.front(), '.') << name;
    EXPECT_LE(name.size(), 255u) << name;
    write_file(scratch / name, "");
  }
  EXPECT_GT(names.size(), 15u) << "temporary names should not repeat";
  for (const char* pattern : {"*.exe", "*.com", "*.bat", "*.qtv"}) {
    directory_search search(pattern, scratch.path());
    std::set<std::string> found;
    while (auto name = search.next()) found.insert(*name);
    EXPECT_EQ(found, std::string_view(pattern) == "*.qtv" ? std::set<std::string>{"MENU.QTV"} : std::set<std::string>{})
        << pattern;
  }
}

}  // namespace
}  // namespace quintavo
