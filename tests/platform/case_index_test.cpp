// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/case_index.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/directory.h"
#include "platform/io_error.h"
#include "platform/record_file.h"
#include "support/scratch.h"

namespace quintavo {
namespace {

using testing::entries;
using testing::read_file;
using testing::scratch_dir;
using testing::write_file;

// A change another program makes to `directory`. One made within the timestamp tick of the
// directory's last change can leave its stamp as it was, the race the lookup accepts; these
// tests are about a changed stamp, so the modification time is moved when the clock did not.
template <class change>
void changed_by_another_tool(const std::string& directory, change make_change) {
  struct stat before;
  ASSERT_EQ(::stat(directory.c_str(), &before), 0);
  make_change();
  struct stat after;
  ASSERT_EQ(::stat(directory.c_str(), &after), 0);
  if (after.st_mtim.tv_sec == before.st_mtim.tv_sec &&
      after.st_mtim.tv_nsec == before.st_mtim.tv_nsec) {
    const timespec times[2] = {{0, UTIME_OMIT},
                               {before.st_mtim.tv_sec - 1, before.st_mtim.tv_nsec}};
    ASSERT_EQ(::utimensat(AT_FDCWD, directory.c_str(), times, 0), 0);
  }
}

// Waits until a directory just made is as settled as a run directory is when a run starts,
// so that what a test sees read again is read for a change, not for a stamp too young to trust
// (the change time cannot be set back).
void settle_directory() { std::this_thread::sleep_for(std::chrono::milliseconds(40)); }

std::string loaded_name(const std::string& name) {
  const auto file = record_file_reader::open(name).file;
  return file ? file->name() : "(absent)";
}

TEST(find_record_file, exact_spelling_first_then_ignoring_case_else_the_name_itself) {
  scratch_dir scratch;
  write_file(scratch / "menu.qtv", "");
  EXPECT_EQ(find_record_file(scratch / "MENU.QTV"), scratch / "menu.qtv");
  changed_by_another_tool(scratch.path(), [&] { write_file(scratch / "Menu.Qtv", ""); });
  EXPECT_EQ(find_record_file(scratch / "MENU.QTV"),
            scratch / "Menu.Qtv");  // the smaller of the two
  EXPECT_EQ(find_record_file(scratch / "mENU.qTV"), scratch / "Menu.Qtv");
  changed_by_another_tool(scratch.path(), [&] { write_file(scratch / "MENU.QTV", ""); });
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

// The case index with inotify's watch, and without it as on file systems that lack one.
enum class index_kind { watched, unwatched };

void PrintTo(index_kind kind, std::ostream* out) {
  *out << (kind == index_kind::watched ? "watched" : "unwatched");
}

class record_index_kinds : public ::testing::TestWithParam<index_kind> {
 protected:
  void SetUp() override {
    case_index_test_hooks::without_directory_watch = GetParam() == index_kind::unwatched;
  }
  void TearDown() override {
    case_index_test_hooks::without_directory_watch = false;
    record_file_test_hooks::before_rename = nullptr;
  }
  bool watched() const { return GetParam() == index_kind::watched; }
};

TEST_P(record_index_kinds, a_case_variant_made_by_another_tool_between_two_loads_is_found) {
  scratch_dir scratch;
  write_file(scratch / "MENU.EXE", "MZ");
  settle_directory();
  const std::string record = scratch / "MENU.QTV";
  EXPECT_EQ(loaded_name(record), "(absent)");
  const std::uint64_t scans = case_index_scans();
  EXPECT_EQ(loaded_name(record), "(absent)");
  EXPECT_EQ(case_index_scans(), scans) << "an unchanged directory was read again";

  // A directory read once gets no watch (a one-shot run would pay for its teardown); read again
  // for a change, it gets one, which tells every later change.
  changed_by_another_tool(scratch.path(), [&] { write_file(scratch / "menu.qtv", "1\r\n\r\n"); });
  EXPECT_EQ(loaded_name(record), scratch / "menu.qtv");
  const std::uint64_t watched_from = case_index_scans();
  changed_by_another_tool(scratch.path(), [&] {
    std::filesystem::rename(scratch / "menu.qtv", scratch / "Menu.qtv");
    write_file(scratch / "menu.exe.qtv", "");
  });
  EXPECT_EQ(loaded_name(record), scratch / "Menu.qtv");
  changed_by_another_tool(scratch.path(), [&] { std::filesystem::remove(scratch / "Menu.qtv"); });
  EXPECT_EQ(loaded_name(record), "(absent)");
  EXPECT_EQ(find_record_file(record), record);
  if (watched()) {
    EXPECT_EQ(case_index_scans(), watched_from) << "the watch should have told every change";
  }
}

// Another process makes a lower-case record while a save of ours is between its temporary file
// and the rename: the lookup afterwards finds it, and a save of that program replaces it.
TEST_P(record_index_kinds, a_record_made_by_another_process_during_a_save_is_found_afterwards) {
  scratch_dir scratch;
  static std::string late;
  late = scratch / "late.qtv";
  write_file(scratch / "MENU.QTV", "1\r\n\r\n");
  EXPECT_EQ(loaded_name(scratch / "LATE.QTV"), "(absent)");  // the index now holds the directory

  record_file_test_hooks::before_rename = [] {
    const pid_t child = ::fork();
    if (child == 0) {
      const int fd = ::open(late.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
      ::_exit(fd >= 0 && ::write(fd, "3\r\nlate\r\n", 9) == 9 ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::abort();
  };
  replace_record_file(scratch / "MENU.QTV", "2\r\n\r\n");
  record_file_test_hooks::before_rename = nullptr;

  EXPECT_EQ(read_file(scratch / "MENU.QTV"), "2\r\n\r\n");
  EXPECT_EQ(loaded_name(scratch / "LATE.QTV"), late);
  replace_record_file(scratch / "LATE.QTV", "4\r\n\r\n");
  EXPECT_EQ(read_file(late), "4\r\n\r\n");
  EXPECT_EQ(entries(scratch.path()), (std::set<std::string>{"MENU.QTV", "late.qtv"}))
      << "a second record was made";
}

INSTANTIATE_TEST_SUITE_P(both, record_index_kinds,
                         ::testing::Values(index_kind::watched, index_kind::unwatched),
                         [](const ::testing::TestParamInfo<index_kind>& info) {
                           return info.param == index_kind::watched ? "watched" : "unwatched";
                         });

// The editor's pass: every program's record looked for and saved, most of them new; one
// written by another tool in lower case, one new one saved under a lower-case name, and one
// whose name is taken by a directory, so that the save fails.
TEST(record_directory_index, a_pass_over_programs_without_records_reads_the_directory_once) {
  scratch_dir scratch;
  constexpr int programs = 300;
  for (int i = 0; i < programs; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "P%04d.EXE", i);
    write_file(scratch / name, "MZ");
  }
  write_file(scratch / "p0007.qtv", "7\r\nother tool\r\n");
  std::filesystem::create_directory(scratch / "P0011.QTV");
  settle_directory();

  const std::uint64_t scans = case_index_scans();
  for (int i = 0; i < programs; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "P%04d.QTV", i);
    const std::string record = scratch / name;
    (void)loaded_name(record);
    if (i == 11) {
      EXPECT_THROW(replace_record_file(record, "11\r\n\r\n"), io_error);
    } else {
      replace_record_file(record, "1\r\n\r\n");
    }
  }
  replace_record_file(scratch / "late.qtv", "2\r\n\r\n");
  // Once without a watch, then, the directory changed by the first save, once with it.
  EXPECT_EQ(case_index_scans(), scans + 2) << "the directory was read again during the pass";

  EXPECT_EQ(loaded_name(scratch / "P0007.QTV"), scratch / "p0007.qtv");
  EXPECT_EQ(read_file(scratch / "p0007.qtv"), "1\r\n\r\n");
  EXPECT_EQ(loaded_name(scratch / "LATE.QTV"), scratch / "late.qtv");
  EXPECT_EQ(loaded_name(scratch / "P0011.QTV"), "(absent)");
  EXPECT_EQ(loaded_name(scratch / "P0012.QTV"), scratch / "P0012.QTV");
  EXPECT_EQ(case_index_scans(), scans + 2);
  EXPECT_EQ(entries(scratch.path()).size(), 2u * programs + 1)
      << "no temporary file left, no second record";
}

}  // namespace
}  // namespace quintavo

namespace quintavo {
namespace {

// A walk's first pass builds the index: bare names are then found through it, a change another
// process makes during the walk included, and the directory is read again only once it changed.
TEST(walk_index, records_met_during_a_walk_are_found_as_the_directory_stands_now) {
  testing::working_directory_guard guard;
  scratch_dir scratch;
  ASSERT_EQ(::chdir(scratch.path().c_str()), 0);
  for (const char* name : {"A.EXE", "B.EXE", "C.EXE", "D.EXE"}) write_file(name, "MZ");
  write_file("A.QTV", "1\r\n\r\n");
  write_file("c.qtv", "3\r\n\r\n");
  std::filesystem::create_directory("D.QTV");
  settle_directory();

  const walk_index_scope scope;
  const std::uint64_t scans = case_index_scans();
  {
    directory_search pass("*.exe", ".", directory_search::upper_case,
                          directory_search::feeds_index);
    while (pass.next()) {
    }
  }
  EXPECT_EQ(case_index_scans(), scans + 1) << "the pass is the index's scan";
  EXPECT_EQ(loaded_name("A.QTV"), "A.QTV");
  EXPECT_EQ(loaded_name("C.QTV"), "c.qtv");
  EXPECT_EQ(loaded_name("NONE.QTV"), "(absent)");
  EXPECT_EQ(record_file_reader::open("D.QTV").kind, record_entry::directory);
  changed_by_another_tool(scratch.path(), [] { write_file("b.qtv", "2\r\n\r\n"); });
  EXPECT_EQ(loaded_name("B.QTV"), "b.qtv");
  // Written again in another case: the spelling the index held is gone when it is opened.
  changed_by_another_tool(scratch.path(), [] {
    std::filesystem::remove("A.QTV");
    write_file("a.qtv", "4\r\n\r\n");
  });
  EXPECT_EQ(loaded_name("A.QTV"), "a.qtv");
  changed_by_another_tool(scratch.path(), [] { std::filesystem::remove("a.qtv"); });
  EXPECT_EQ(loaded_name("A.QTV"), "(absent)");
  EXPECT_EQ(loaded_name("NONE.QTV"), "(absent)");
  EXPECT_LE(case_index_scans(), scans + 3) << "read again more than once for one change";
}

// The directory watches this process holds (inotify's "wd:" lines in /proc/self/fdinfo).
int inotify_watches() {
  int watches = 0;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fdinfo")) {
    std::ifstream info(fd.path());
    for (std::string line; std::getline(info, line);)
      if (line.rfind("inotify wd:", 0) == 0) ++watches;
  }
  return watches;
}

// A directory changed just before a walk (its stamp too young to trust) is read again for an
// absent record, but watched only once it really changes: a watch costs its teardown when the
// run ends, up to 30 ms, which a walk over one program without a record should not pay.
TEST(walk_index, a_directory_too_young_to_trust_is_read_again_not_watched) {
  testing::working_directory_guard guard;
  scratch_dir scratch;
  ASSERT_EQ(::chdir(scratch.path().c_str()), 0);
  write_file("A.EXE", "MZ");

  const walk_index_scope scope;
  {
    directory_search pass("*.exe", ".", directory_search::upper_case,
                          directory_search::feeds_index);
    while (pass.next()) {
    }
  }
  const std::uint64_t scans = case_index_scans();
  EXPECT_EQ(loaded_name("A.QTV"), "(absent)");
  EXPECT_EQ(loaded_name("A.QTV"), "(absent)");
  EXPECT_GE(case_index_scans(), scans + 1) << "a young stamp was trusted";
  EXPECT_EQ(inotify_watches(), 0) << "watched though nothing changed";

  write_file("a.qtv", "3\r\n\r\n");
  EXPECT_EQ(loaded_name("A.QTV"), "a.qtv");
  EXPECT_EQ(inotify_watches(), 1) << "not watched once it changed";
}

// A walk's index gives the exact spelling first, else the smallest other, whether the name has
// one spelling there or several.
TEST(walk_index, a_name_of_several_spellings_is_found_as_one_of_a_single_spelling) {
  testing::working_directory_guard guard;
  scratch_dir scratch;
  ASSERT_EQ(::chdir(scratch.path().c_str()), 0);
  for (const char* name : {"x.qtv", "X.qtv", "xY.QTV", "Xy.qtv", "XY.qTV", "z.qtv", "W.EXE"})
    write_file(name, "1\r\n\r\n");
  const walk_index_scope scope(walk_index_scope::view::as_of_pass);
  {
    directory_search pass("*.exe", ".", directory_search::upper_case,
                          directory_search::feeds_index);
    while (pass.next()) {
    }
  }
  const struct {
    const char* asked;
    const char* found;
  } cases[] = {
      {"x.qtv", "x.qtv"},   {"X.qtv", "X.qtv"},   {"X.QTV", "X.qtv"}, {"XY.QTV", "XY.qTV"},
      {"xy.qtv", "XY.qTV"}, {"Xy.qtv", "Xy.qtv"}, {"Z.QTV", "z.qtv"}, {"z.qtv", "z.qtv"},
  };
  for (const auto& c : cases) {
    const indexed_name in = look_up_in_walk_index(c.asked);
    EXPECT_EQ(in.answer, indexed_name::state::found) << c.asked;
    EXPECT_EQ(in.name, c.found) << c.asked;
  }
  EXPECT_EQ(look_up_in_walk_index("Q.QTV").answer, indexed_name::state::absent);
}

// An outer scope keeps what an inner walk's pass built for the lookups after that walk: a name
// it holds is answered from it, without a scan; once the outer scope ends, no walk's index answers.
TEST(walk_index, an_outer_scope_keeps_the_inner_walks_index_until_it_ends) {
  testing::working_directory_guard guard;
  scratch_dir scratch;
  ASSERT_EQ(::chdir(scratch.path().c_str()), 0);
  write_file("A.EXE", "MZ");
  write_file("A.QTV", "1\r\n\r\n");
  std::optional<walk_index_scope> outer(std::in_place);
  const std::uint64_t scans = case_index_scans();
  {
    const walk_index_scope inner;
    directory_search pass("*.exe", ".", directory_search::upper_case,
                          directory_search::feeds_index);
    while (pass.next()) {
    }
  }
  EXPECT_EQ(look_up_in_walk_index("A.QTV").answer, indexed_name::state::found);
  EXPECT_EQ(look_up_in_walk_index("A.QTV").name, "A.QTV");
  EXPECT_EQ(loaded_name("A.QTV"), "A.QTV");
  EXPECT_EQ(case_index_scans(), scans + 1) << "the inner walk's pass is the only scan";
  // (A directory made this very second may be read again to prove a name absent.)
  EXPECT_EQ(look_up_in_walk_index("B.QTV").answer, indexed_name::state::absent);
  outer.reset();
  EXPECT_EQ(look_up_in_walk_index("A.QTV").answer, indexed_name::state::not_indexed);
}

// A walk that reports the directory as its pass read it: a record made since is not looked
// for (no scan, no look at the directory), while one the pass saw is still opened as it stands.
TEST(walk_index, a_walk_as_of_its_pass_answers_a_missing_record_without_a_look) {
  testing::working_directory_guard guard;
  scratch_dir scratch;
  ASSERT_EQ(::chdir(scratch.path().c_str()), 0);
  for (const char* name : {"A.EXE", "B.EXE"}) write_file(name, "MZ");
  write_file("a.qtv", "1\r\n\r\n");
  const walk_index_scope scope(walk_index_scope::view::as_of_pass);
  {
    directory_search pass("*.exe", ".", directory_search::upper_case,
                          directory_search::feeds_index);
    while (pass.next()) {
    }
  }
  const std::uint64_t scans = case_index_scans();
  changed_by_another_tool(scratch.path(), [] {
    write_file("B.QTV", "2\r\n\r\n");
    write_file("a.qtv", "7\r\n\r\n");
  });
  EXPECT_EQ(look_up_in_walk_index("B.QTV").answer, indexed_name::state::absent);
  EXPECT_EQ(loaded_name("B.QTV"), "(absent)");
  EXPECT_EQ(loaded_name("A.QTV"), "a.qtv");
  EXPECT_EQ(case_index_scans(), scans) << "the directory was read again";
}

// A screen that stays open watches the directory from its pass on, so a directory just made is
// not read again to prove a record absent; a batch of reads sees it as at its first lookup (a
// record made during the batch is not looked for), and the lookups after the batch see it now.
TEST(walk_index, a_watched_walk_sees_changes_and_a_batch_looks_once) {
  testing::working_directory_guard guard;
  scratch_dir scratch;
  ASSERT_EQ(::chdir(scratch.path().c_str()), 0);
  for (const char* name : {"A.EXE", "B.EXE", "C.EXE"}) write_file(name, "MZ");
  write_file("A.QTV", "1\r\n\r\n");
  const walk_index_scope scope(walk_index_scope::view::watched);
  {
    directory_search pass("*.exe", ".", directory_search::upper_case,
                          directory_search::feeds_index);
    while (pass.next()) {
    }
  }
  EXPECT_EQ(inotify_watches(), 1) << "not watched from the pass on";
  const std::uint64_t scans = case_index_scans();
  {
    const walk_index_batch batch;
    EXPECT_EQ(look_up_in_walk_index("B.QTV").answer, indexed_name::state::absent);
    write_file("b.qtv", "2\r\n\r\n");
    EXPECT_EQ(look_up_in_walk_index("B.QTV").answer, indexed_name::state::absent)
        << "the batch looked at the directory again";
    EXPECT_EQ(loaded_name("A.QTV"), "A.QTV");
  }
  EXPECT_EQ(loaded_name("B.QTV"), "b.qtv");
  {
    const walk_index_batch batch;
    write_file("c.qtv", "3\r\n\r\n");
    EXPECT_EQ(loaded_name("C.QTV"), "c.qtv") << "a batch's first lookup sees the directory now";
  }
  EXPECT_EQ(case_index_scans(), scans) << "read again though its changes were watched";
}

// The record names a walk's index holds come back in the order its pass read them, every
// spelling and nothing outside the group; after changes it applied, the names there are now.
TEST(walk_index, its_names_come_back_in_the_order_the_pass_read_them) {
  testing::working_directory_guard guard;
  scratch_dir scratch;
  ASSERT_EQ(::chdir(scratch.path().c_str()), 0);
  for (const char* name : {"A.EXE", "a.qtv", "A.QTV", "b.Qtv", "C.TXT", "QTV", "d.qtv.bak"})
    write_file(name, "1\r\n\r\n");
  const auto visited = [] {
    std::vector<std::string> names;
    const bool held =
        for_each_name_in_walk_index([&](std::string_view name) { names.emplace_back(name); });
    return std::make_pair(held, names);
  };
  EXPECT_EQ(visited(), std::make_pair(false, std::vector<std::string>{})) << "no walk yet";
  const walk_index_scope scope;
  std::vector<std::string> read;
  {
    directory_search pass("*", ".", directory_search::names_as_stored,
                          directory_search::feeds_index);
    while (auto name = pass.next()) {
      if (search_takes("*.qtv", *name)) read.push_back(*name);
    }
  }
  ASSERT_EQ(read.size(), 3U);
  EXPECT_EQ(visited(), std::make_pair(true, read));
  settle_directory();
  changed_by_another_tool(scratch.path(), [] {
    ASSERT_EQ(std::remove("A.QTV"), 0);
    write_file("E.QTV", "2\r\n\r\n");
  });
  EXPECT_EQ(look_up_in_walk_index("F.QTV").answer, indexed_name::state::absent);
  auto [held, now] = visited();
  EXPECT_TRUE(held);
  std::sort(now.begin(), now.end());
  EXPECT_EQ(now, (std::vector<std::string>{"E.QTV", "a.qtv", "b.Qtv"}));
}

}  // namespace
}  // namespace quintavo
