#include "platform/record_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <set>

#include "platform/directory.h"
#include "platform/io_error.h"
#include "platform/scratch.h"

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
  if (after.st_mtim.tv_sec == before.st_mtim.tv_sec && after.st_mtim.tv_nsec == before.st_mtim.tv_nsec) {
    const timespec times[2] = {{0, UTIME_OMIT}, {before.st_mtim.tv_sec - 1, before.st_mtim.tv_nsec}};
    ASSERT_EQ(::utimensat(AT_FDCWD, directory.c_str(), times, 0), 0);
  }
}

std::string loaded_name(const std::string& name) {
  const auto file = record_file_reader::open(name);
  return file ? file->name() : "(absent)";
}

TEST(find_record_file, exact_spelling_first_then_ignoring_case_else_the_name_itself) {
  scratch_dir scratch;
  write_file(scratch / "menu.qtv", "");
  EXPECT_EQ(find_record_file(scratch / "MENU.QTV"), scratch / "menu.qtv");
  changed_by_another_tool(scratch.path(), [&] { write_file(scratch / "Menu.Qtv", ""); });
  EXPECT_EQ(find_record_file(scratch / "MENU.QTV"), scratch / "Menu.Qtv");  // the smaller of the two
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

TEST(record_directory_index, a_case_variant_made_by_another_tool_between_two_loads_is_found) {
  scratch_dir scratch;
  write_file(scratch / "MENU.EXE", "MZ");
  const std::string record = scratch / "MENU.QTV";
  EXPECT_EQ(loaded_name(record), "(absent)");
  const std::uint64_t scans = record_directory_scans();
  EXPECT_EQ(loaded_name(record), "(absent)");
  EXPECT_EQ(record_directory_scans(), scans) << "an unchanged directory was read again";

  changed_by_another_tool(scratch.path(), [&] { write_file(scratch / "menu.qtv", "1\r\n\r\n"); });
  EXPECT_EQ(loaded_name(record), scratch / "menu.qtv");
  EXPECT_EQ(record_directory_scans(), scans + 1);

  changed_by_another_tool(scratch.path(), [&] {
    std::filesystem::rename(scratch / "menu.qtv", scratch / "Menu.qtv");
    write_file(scratch / "menu.exe.qtv", "");
  });
  EXPECT_EQ(loaded_name(record), scratch / "Menu.qtv");
  changed_by_another_tool(scratch.path(), [&] { std::filesystem::remove(scratch / "Menu.qtv"); });
  EXPECT_EQ(loaded_name(record), "(absent)");
  EXPECT_EQ(find_record_file(record), record);
}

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

  const std::uint64_t scans = record_directory_scans();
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
  EXPECT_EQ(record_directory_scans(), scans + 1) << "the directory was read again during the pass";

  EXPECT_EQ(loaded_name(scratch / "P0007.QTV"), scratch / "p0007.qtv");
  EXPECT_EQ(read_file(scratch / "p0007.qtv"), "1\r\n\r\n");
  EXPECT_EQ(loaded_name(scratch / "LATE.QTV"), scratch / "late.qtv");
  EXPECT_EQ(loaded_name(scratch / "P0011.QTV"), "(absent)");
  EXPECT_EQ(loaded_name(scratch / "P0012.QTV"), scratch / "P0012.QTV");
  EXPECT_EQ(record_directory_scans(), scans + 1);
  EXPECT_EQ(entries(scratch.path()).size(), 2u * programs + 1) << "no temporary file left, no second record";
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

// Refuses every chmod of this process, as some file systems do; false when it cannot.
bool refuse_chmod() {
#if defined(__x86_64__)
  sock_filter program[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_fchmod, 3, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_fchmodat, 2, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 452 /* fchmodat2 */, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
  };
  const sock_fprog filter{static_cast<unsigned short>(std::size(program)), program};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
#else
  return false;
#endif
}

TEST(replace_record_file, a_refused_chmod_leaves_the_new_file_no_wider_than_the_old_one) {
  scratch_dir scratch;
  const std::string record = scratch / "MENU.QTV";
  write_file(record, "1\r\n\r\n");
  ASSERT_EQ(::chmod(record.c_str(), 0600), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::umask(022);
    if (!refuse_chmod()) ::_exit(2);
    try {
      replace_record_file(record, "2\r\n\r\n");
    } catch (...) {
      ::_exit(1);
    }
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "cannot install a seccomp filter here; not run";
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_file(record), "2\r\n\r\n");
  struct stat st;
  ASSERT_EQ(::stat(record.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "the new record must never be readable by more than the old one";
}

}  // namespace
}  // namespace quintavo
