// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/directory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <set>

#include "platform/io_error.h"
#include "support/scratch.h"

namespace quintavo {
namespace {

using testing::running_as_root;
using testing::scratch_dir;
using testing::working_directory_guard;
using testing::write_file;
namespace fs = std::filesystem;

// Exercises change_directory, directory_search and entry_exists on real entries in a scratch
// directory. The change tests build a tree under root_, change into it by various spellings and
// compare current_directory() with the canonical path, so they all work on the process's one
// working directory. The search tests fill a directory with empty files of mixed case, draw names
// from next() until it gives none, and compare them as a multiset or ask failure() why the search
// ended. The last test asks entry_exists about names in the current directory.
class change_directory_test : public ::testing::Test {
 protected:
  void make_dirs(const std::string& relative) { fs::create_directories(root_ / relative); }
  // fs::canonical throws for a path that does not exist, so the directory has to be made first. It
  // resolves links, which lets the result be compared as text with current_directory().
  std::string canonical(const std::string& relative) {
    return fs::canonical(root_ / relative).string();
  }
  // The io_error that change_directory throws, with the working directory left as it was.
  io_error failure(std::string_view path) {
    const std::string before = current_directory();
    try {
      change_directory(path);
    } catch (const io_error& error) {
      EXPECT_EQ(current_directory(), before) << "a failed change moved the working directory";
      return error;
    }
    ADD_FAILURE() << "no io_error for " << path;
    // ADD_FAILURE does not return, so a value is still needed; number 0 is none of those the tests
    // expect, so the caller's own check fails too.
    return io_error(0, "");
  }

  // Declared before scratch_, so it is built first and destroyed last.
  working_directory_guard guard_;
  scratch_dir scratch_;
  // Has to stay declared after scratch_, whose path it reads while it is initialised.
  fs::path root_ = fs::canonical(scratch_.path());
};

TEST_F(change_directory_test, backslashes_and_slashes_both_separate) {
  make_dirs("sp/otherrun/deeper");
  change_directory(root_.string() + "\\sp\\otherrun");
  EXPECT_EQ(current_directory(), canonical("sp/otherrun"));
  // Mixed separators, a step up and a trailing slash in one relative path: from sp/otherrun into
  // deeper, back out, and into deeper again.
  change_directory("deeper\\..\\deeper/");
  EXPECT_EQ(current_directory(), canonical("sp/otherrun/deeper"));
}

TEST_F(change_directory_test, a_path_missing_as_written_is_found_ignoring_case) {
  make_dirs("Sp/OtherRun");
  // Both names below the root differ in case from those on disk, so the match has to work at each
  // level and not just the last.
  change_directory(root_.string() + "\\SP\\OTHERRUN");
  EXPECT_EQ(current_directory(), canonical("Sp/OtherRun"));
}

TEST_F(change_directory_test, exact_spelling_wins_and_a_file_is_passed_over) {
  // Seven of the eight ways to case three letters; sUb is left out so that it can be asked for
  // below with no exact match. This needs a file system that tells case apart.
  for (const char* spelling : {"sub", "suB", "sUB", "Sub", "SuB", "SUb", "SUB"})
    make_dirs(spelling);
  make_dirs("tools-dir/TOOLS");
  write_file(root_ / "tools-dir/tools", "a file, not a directory");
  change_directory(root_.string() + "/sUB");
  EXPECT_EQ(current_directory(), canonical("sUB"));
  change_directory(root_.string() + "/sUb");  // no spelling exact: the smallest name
  // Capitals sort before small letters in ASCII, so SUB is the smallest of the seven although it
  // was made last.
  EXPECT_EQ(current_directory(), canonical("SUB"));
  // The exact spelling is a plain file, which cannot be entered, so the directory that differs
  // only in case is taken.
  change_directory(root_.string() + "/tools-dir/tools");
  EXPECT_EQ(current_directory(), canonical("tools-dir/TOOLS"));
}

TEST_F(change_directory_test, a_missing_path_is_error_3) {
  make_dirs("present");
  write_file(root_ / "present/file", "");
  // A missing last name, a missing name with more after it, a file used as a directory, and an
  // empty path, which is an error and does not mean the current directory.
  for (const std::string& path :
       {root_.string() + "\\nowhere", root_.string() + "/present/nowhere/deeper",
        root_.string() + "/present/file/below", std::string("")}) {
    const io_error error = failure(path);
    EXPECT_EQ(error.number(), 3) << path;
    // The place repeats the path as the caller wrote it, backslashes included.
    EXPECT_EQ(error.place(), "changing to directory " + path);
  }
}

TEST_F(change_directory_test, a_drive_letter_is_error_15) {
  make_dirs("C:");  // even a directory of that name: there are no drives to select
  // From here a relative lookup of C: would find the directory just made, so error 15 shows that
  // the drive prefix is refused and not looked up.
  change_directory(root_.string());
  for (const std::string_view path : {"C:\\SP\\OTHERRUN", "c:", "Z:relative"}) {
    const io_error error = failure(path);
    EXPECT_EQ(error.number(), 15) << path;
    // Just the letter and colon are named, in the case given: Z:relative yields Z: and c: stays
    // c:.
    EXPECT_EQ(error.place(), "selecting drive " + std::string(path.substr(0, 2)));
  }
}

TEST_F(change_directory_test, a_directory_without_search_permission_is_error_5) {
  if (running_as_root()) GTEST_SKIP() << "root is never refused search permission";
  make_dirs("locked");
  ASSERT_EQ(::chmod((root_ / "locked").c_str(), 0), 0);
  EXPECT_EQ(failure(root_.string() + "/locked").number(), 5);
}

TEST_F(change_directory_test, the_current_directory_goes_back_even_with_a_backslash_in_a_name) {
  // The backslash is an ordinary character to the file system, so this makes one directory and not
  // name inside odd.
  make_dirs("odd\\name");
  change_directory(root_.string() + "/odd\\name");
  const std::string start = current_directory();
  EXPECT_EQ(start, canonical("odd\\name"));
  change_directory("/");
  // Taking the backslash for a separator here would look for name inside odd, which does not
  // exist; the path as written has to be tried first.
  change_directory(start);
  EXPECT_EQ(current_directory(), start);
}

class directory_search_test : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name :
         {"PROG.EXE", "lower.exe", "Mixed.Exe", ".hidden.exe", "a-very-long-program-name.exe",
          "double.exe.bak", "wrong.exec", "exe", "x.com", "y.bat", "MENU.QTV", "noext"}) {
      write_file(scratch_ / name, "");
    }
    // A directory whose name fits *.exe: the search is expected to give it just like a file.
    fs::create_directory(scratch_ / "TOOLS.EXE");
  }
  // Uses the search up. A multiset ignores the order in which the directory gives its names, yet
  // still shows a name that came twice.
  std::multiset<std::string> all(directory_search& search) {
    std::multiset<std::string> names;
    while (std::optional<std::string> name = search.next()) names.insert(*name);
    return names;
  }

  scratch_dir scratch_;
};

struct search_case {
  std::string_view pattern;
  std::multiset<std::string> expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// search_case; without it a case would be printed as raw bytes.
void PrintTo(const search_case& c, std::ostream* os) { *os << c.pattern; }

class directory_search_cases : public directory_search_test,
                               public ::testing::WithParamInterface<search_case> {};

TEST_P(directory_search_cases, finds_each_matching_name_once_in_upper_case) {
  directory_search search(GetParam().pattern, scratch_.path());
  EXPECT_EQ(all(search), GetParam().expected) << "pattern " << GetParam().pattern;
}

// Both spellings of *.exe expect the same six names: double.exe.bak ends in .bak, wrong.exec has a
// letter too many, and exe has no dot. The lone * expects all thirteen entries, but not the . and
// .. of the directory itself.
INSTANTIATE_TEST_SUITE_P(
    patterns, directory_search_cases,
    ::testing::Values(search_case{"*.exe",
                                  {"PROG.EXE", "LOWER.EXE", "MIXED.EXE", ".HIDDEN.EXE",
                                   "A-VERY-LONG-PROGRAM-NAME.EXE", "TOOLS.EXE"}},
                      search_case{"*.EXE",
                                  {"PROG.EXE", "LOWER.EXE", "MIXED.EXE", ".HIDDEN.EXE",
                                   "A-VERY-LONG-PROGRAM-NAME.EXE", "TOOLS.EXE"}},
                      search_case{"*.com", {"X.COM"}}, search_case{"*.bat", {"Y.BAT"}},
                      search_case{"*.qtv", {"MENU.QTV"}}, search_case{"*.zip", {}},
                      search_case{"*",
                                  {"PROG.EXE", "LOWER.EXE", "MIXED.EXE", ".HIDDEN.EXE",
                                   "A-VERY-LONG-PROGRAM-NAME.EXE", "DOUBLE.EXE.BAK", "WRONG.EXEC",
                                   "EXE", "X.COM", "Y.BAT", "MENU.QTV", "NOEXT", "TOOLS.EXE"}}));

TEST_F(directory_search_test, names_as_stored_come_back_as_the_directory_spells_them) {
  // The flag changes only how names are returned; the pattern still matches lower.exe and
  // Mixed.Exe.
  directory_search search("*.EXE", scratch_.path(), directory_search::names_as_stored);
  EXPECT_EQ(all(search),
            (std::multiset<std::string>{"PROG.EXE", "lower.exe", "Mixed.Exe", ".hidden.exe",
                                        "a-very-long-program-name.exe", "TOOLS.EXE"}));
}

TEST_F(directory_search_test, searches_the_current_directory_by_default) {
  working_directory_guard guard;
  ASSERT_EQ(::chdir(scratch_.path().c_str()), 0);
  directory_search search("*.bat");
  EXPECT_EQ(all(search), std::multiset<std::string>{"Y.BAT"});
}

TEST_F(directory_search_test, an_ended_search_stays_ended) {
  directory_search search("*.com", scratch_.path());
  EXPECT_EQ(search.next(), "X.COM");
  EXPECT_EQ(search.next(), std::nullopt);
  // This name fits the pattern, so a search that started over after its end would return it.
  write_file(scratch_ / "late.com", "");
  EXPECT_EQ(search.next(), std::nullopt);
}

TEST_F(directory_search_test, a_directory_that_cannot_be_opened_ends_the_search_at_once) {
  directory_search missing("*.exe", scratch_ / "no-such-directory");
  EXPECT_EQ(missing.next(), std::nullopt);
  EXPECT_EQ(missing.failure(), ENOENT);
  directory_search file("*", scratch_ / "PROG.EXE");
  EXPECT_EQ(file.next(), std::nullopt);
  EXPECT_EQ(file.failure(), ENOTDIR);
  if (!running_as_root()) {
    const fs::path closed = scratch_ / "closed";
    fs::create_directory(closed);
    // The owner keeps write and search permission but loses read, so the names cannot be listed.
    fs::permissions(closed, fs::perms(0311));  // entered, not read
    directory_search unreadable("*", closed.string());
    EXPECT_EQ(unreadable.next(), std::nullopt);
    EXPECT_EQ(unreadable.failure(), EACCES);
    fs::permissions(closed, fs::perms(0755));
  }
}

TEST_F(directory_search_test, a_search_read_to_its_end_has_no_failure) {
  directory_search search("*.com", scratch_.path());
  while (search.next()) {
  }
  EXPECT_EQ(search.failure(), 0);
}

}  // namespace
// An entry of exactly the name asked for, whatever it is; no other spelling counts.
TEST(entry_exists, an_entry_of_exactly_that_name) {
  working_directory_guard guard;
  scratch_dir scratch;
  ASSERT_EQ(::chdir(scratch.path().c_str()), 0);
  write_file("GAME.EXE", "MZ");
  write_file("tool.com", "MZ");
  std::filesystem::create_directory("DIR.BAT");
  // The link's target does not exist, so a check that followed links would report LINK.EXE as
  // absent; the link itself is what counts.
  std::filesystem::create_symlink("gone", "LINK.EXE");
  const struct {
    const char* name;
    bool there;
  } cases[] = {{"GAME.EXE", true}, {"game.exe", false}, {"TOOL.COM", false}, {"tool.com", true},
               {"DIR.BAT", true},  {"LINK.EXE", true},  {"NONE.EXE", false}};
  for (const auto& c : cases) EXPECT_EQ(entry_exists(c.name), c.there) << c.name;
}

}  // namespace quintavo
