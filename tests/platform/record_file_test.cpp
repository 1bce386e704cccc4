#include "platform/record_file.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <ostream>
#include <set>

#include "platform/io_error.h"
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

std::string loaded_name(const std::string& name) {
  const auto file = record_file_reader::open(name);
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

TEST(record_entry_kind, what_an_open_of_the_record_meets) {
  scratch_dir scratch;
  write_file(scratch / "FILE.QTV", "");
  ::mkdir((scratch / "dir.qtv").c_str(), 0755);
  ::mkfifo((scratch / "PIPE.QTV").c_str(), 0644);
  ::symlink("FILE.QTV", (scratch / "LINK.QTV").c_str());
  ::symlink("nowhere", (scratch / "DANGLING.QTV").c_str());
  struct case_ {
    const char* name;
    record_entry kind;
  };
  for (const case_& c : std::vector<case_>{{"FILE.QTV", record_entry::regular_file},
                                           {"DIR.QTV", record_entry::directory},
                                           {"PIPE.QTV", record_entry::pipe},
                                           {"LINK.QTV", record_entry::regular_file},
                                           {"DANGLING.QTV", record_entry::broken_link},
                                           {"NONE.QTV", record_entry::missing}}) {
    EXPECT_EQ(record_entry_kind(scratch / c.name), c.kind) << c.name;
  }
}

TEST(record_file_hidden, reads_the_hidden_bit_of_the_attribute_text) {
  scratch_dir scratch;
  write_file(scratch / "PROBE.QTV", "");
  const bool kept = ::setxattr((scratch / "PROBE.QTV").c_str(), "user.DOSATTRIB", "0x2", 4, 0) == 0;
  struct case_ {
    std::optional<std::string> value;  // of user.DOSATTRIB; none: not set
    std::optional<bool> hidden;
  };
  for (const case_& c : std::vector<case_>{
           {std::string("0x2\0", 4), true},
           {std::string("0x22\0", 5), true},  // hidden and archive
           {std::string("0x20\0", 5), false},
           {"0X2", true},
           // A file server's form: the same text, then a binary tail.
           {std::string("0x12\0\x04\x00\x04\x00\x00\x00\x51\x00", 13), true},
           {std::nullopt, false},
           {"hidden", std::nullopt},
           {"0x", std::nullopt},
       }) {
    const std::string path = scratch / "A.QTV";
    write_file(path, "1\r\n\r\n");
    (void)::removexattr(path.c_str(), "user.DOSATTRIB");
    if (c.value)
      (void)::setxattr(path.c_str(), "user.DOSATTRIB", c.value->data(), c.value->size(), 0);
    // Where the file system keeps no attribute, nothing can be said.
    EXPECT_EQ(record_file_hidden(path), kept ? c.hidden : std::nullopt)
        << testing::hex_bytes(c.value.value_or("(none)"));
  }
  EXPECT_EQ(record_file_hidden(scratch / "MISSING.QTV"), std::nullopt);
}

TEST(record_file_hidden, a_saved_record_is_hidden) {
  scratch_dir scratch;
  replace_record_file(scratch / "SAVED.QTV", "1\r\n\r\n");
  const bool kept = ::getxattr((scratch / "SAVED.QTV").c_str(), "user.DOSATTRIB", nullptr, 0) > 0;
  EXPECT_EQ(record_file_hidden(scratch / "saved.qtv"), kept ? std::optional(true) : std::nullopt);
}

// The case index with inotify's watch, and without it as on file systems that lack one.
enum class index_kind { watched, unwatched };

void PrintTo(index_kind kind, std::ostream* out) {
  *out << (kind == index_kind::watched ? "watched" : "unwatched");
}

class record_index_kinds : public ::testing::TestWithParam<index_kind> {
 protected:
  void SetUp() override {
    record_file_test_hooks::without_directory_watch = GetParam() == index_kind::unwatched;
  }
  void TearDown() override {
    record_file_test_hooks::without_directory_watch = false;
    record_file_test_hooks::before_rename = nullptr;
  }
  bool watched() const { return GetParam() == index_kind::watched; }
};

TEST_P(record_index_kinds, a_case_variant_made_by_another_tool_between_two_loads_is_found) {
  scratch_dir scratch;
  write_file(scratch / "MENU.EXE", "MZ");
  const std::string record = scratch / "MENU.QTV";
  EXPECT_EQ(loaded_name(record), "(absent)");
  const std::uint64_t scans = record_directory_scans();
  EXPECT_EQ(loaded_name(record), "(absent)");
  if (watched()) {
    EXPECT_EQ(record_directory_scans(), scans) << "an unchanged directory was read again";
  }

  changed_by_another_tool(scratch.path(), [&] { write_file(scratch / "menu.qtv", "1\r\n\r\n"); });
  EXPECT_EQ(loaded_name(record), scratch / "menu.qtv");
  changed_by_another_tool(scratch.path(), [&] {
    std::filesystem::rename(scratch / "menu.qtv", scratch / "Menu.qtv");
    write_file(scratch / "menu.exe.qtv", "");
  });
  EXPECT_EQ(loaded_name(record), scratch / "Menu.qtv");
  changed_by_another_tool(scratch.path(), [&] { std::filesystem::remove(scratch / "Menu.qtv"); });
  EXPECT_EQ(loaded_name(record), "(absent)");
  EXPECT_EQ(find_record_file(record), record);
  if (watched()) {
    EXPECT_EQ(record_directory_scans(), scans) << "the watch should have told every change";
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
  EXPECT_EQ(entries(scratch.path()).size(), 2u * programs + 1)
      << "no temporary file left, no second record";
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
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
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
  EXPECT_EQ(st.st_mode & 0777, 0600u)
      << "the new record must never be readable by more than the old one";
}

// Everything of a record that a reader sees apart from its bytes and its DOS attribute.
struct record_look {
  uid_t owner = 0;
  gid_t group = 0;
  mode_t mode = 0;
  std::map<std::string, std::string> attributes;  // extended attributes, ACLs among them
  bool operator==(const record_look&) const = default;
};

std::ostream& operator<<(std::ostream& out, const record_look& look) {
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(look.mode));
  out << "owner " << look.owner << ", group " << look.group << ", mode " << mode;
  for (const auto& [name, value] : look.attributes)
    out << ", " << name << " = " << testing::hex_bytes(value);
  return out;
}

record_look look_of(const std::string& path) {
  record_look look;
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return look;
  look.owner = st.st_uid;
  look.group = st.st_gid;
  look.mode = st.st_mode & 07777;
  char names[4096];
  const ssize_t size = ::llistxattr(path.c_str(), names, sizeof names);
  for (const char* name = names; size > 0 && name < names + size; name += std::strlen(name) + 1) {
    if (std::string_view(name) == "user.DOSATTRIB") continue;
    char value[4096];
    const ssize_t got = ::lgetxattr(path.c_str(), name, value, sizeof value);
    look.attributes[name] =
        got < 0 ? "(unreadable)" : std::string(value, static_cast<std::size_t>(got));
  }
  return look;
}

ino_t inode_of(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

bool have_setfacl() { return std::system("command -v setfacl >/dev/null 2>&1") == 0; }

// `setfacl ARGUMENTS` on `path`; the ACL tools, not this program, say what an ACL is.
bool set_acl(const std::string& arguments, const std::string& path) {
  return std::system(("setfacl " + arguments + " -- '" + path + "' 2>/dev/null").c_str()) == 0;
}

std::string acl_text(const std::string& path) {
  std::string text;
  if (FILE* out = ::popen(("getfacl -cn --absolute-names -- '" + path + "' 2>&1").c_str(), "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, out) != nullptr) text += line;
    ::pclose(out);
  }
  return text;
}

constexpr uid_t nobody_id = 65534;
constexpr std::string_view old_bytes = "1\r\nold\r\n";
constexpr std::string_view new_bytes = "2\r\nnew\r\n";

enum class save_way { renamed, in_place, refused_with_5 };

struct save_way_case {
  const char* name;
  mode_t directory_mode;
  mode_t record_mode;
  bool saved_by_another_user;  // as root: the save runs as uid/gid 65534; otherwise as ourselves
  bool needs_root;
  // Further set-up in the run directory; a non-empty answer is why the case cannot run here.
  std::string (*prepare)(const std::string& run);
  save_way way;
};

void PrintTo(const save_way_case& c, std::ostream* out) { *out << c.name; }

std::string nothing_more(const std::string&) { return {}; }

std::string note_and_acl(const std::string& run) {
  const std::string record = run + "/MENU.QTV";
  if (::setxattr(record.c_str(), "user.note", "kept", 4, 0) != 0)
    return std::string("no user attributes here: ") + std::strerror(errno);
  if (!have_setfacl()) return "setfacl (Debian package acl) is not installed";
  if (!set_acl("-m u:65534:rw,g:65534:r", record)) return "no POSIX ACLs on this file system";
  return {};
}

std::string default_acl_of_the_directory(const std::string& run) {
  if (!have_setfacl()) return "setfacl (Debian package acl) is not installed";
  if (!set_acl("-d -m u:65534:rwx", run)) return "no POSIX ACLs on this file system";
  return {};
}

std::string second_link(const std::string& run) {
  if (::link((run + "/MENU.QTV").c_str(), (run + "/MENU.BAK").c_str()) != 0)
    return std::strerror(errno);
  return {};
}

std::string owned_by_another_user(const std::string& run) {
  if (::chown((run + "/MENU.QTV").c_str(), nobody_id, nobody_id) != 0) return std::strerror(errno);
  return {};
}

class replace_record_file_ways : public ::testing::TestWithParam<save_way_case> {};

// The save keeps everything a reader sees: by rename where that can keep it, otherwise in place
// (same inode), and refused, with the old bytes, where neither may write.
TEST_P(replace_record_file_ways, keeps_everything_a_reader_sees) {
  const save_way_case& c = GetParam();
  const bool root = testing::running_as_root();
  if (c.needs_root && !root) GTEST_SKIP() << "needs root, to make a file of another user; not run";
  scratch_dir scratch;
  const std::string run = scratch / "run";
  ASSERT_EQ(::mkdir(run.c_str(), 0755), 0);
  const std::string record = run + "/MENU.QTV";
  write_file(record, old_bytes);
  ASSERT_EQ(::chmod(record.c_str(), c.record_mode), 0);
  if (const std::string why = c.prepare(run); !why.empty()) GTEST_SKIP() << why << "; not run";
  ASSERT_EQ(::chmod(run.c_str(), c.directory_mode), 0);
  const record_look before = look_of(record);
  const ino_t inode = inode_of(record);
  const std::set<std::string> names = entries(run);
  const std::string acl_before = have_setfacl() ? acl_text(record) : "";

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Inside the run directory first, so that the user need not reach the directories above it.
    if (::chdir(run.c_str()) != 0) ::_exit(250);
    if (c.saved_by_another_user && root &&
        (::setgroups(0, nullptr) != 0 || ::setgid(nobody_id) != 0 || ::setuid(nobody_id) != 0))
      ::_exit(251);
    try {
      replace_record_file("MENU.QTV", new_bytes);
    } catch (const io_error& error) {
      ::_exit(error.number());
    } catch (...) {
      ::_exit(252);
    }
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the save ended by signal " << WTERMSIG(status);
  ::chmod(run.c_str(), 0755);

  EXPECT_EQ(WEXITSTATUS(status), c.way == save_way::refused_with_5 ? 5 : 0);
  EXPECT_EQ(read_file(record), c.way == save_way::refused_with_5 ? old_bytes : new_bytes);
  if (c.way == save_way::renamed) {
    EXPECT_NE(inode_of(record), inode) << "saved in place where a rename keeps everything";
  } else {
    EXPECT_EQ(inode_of(record), inode) << "replaced by a rename that loses what a reader sees";
  }
  EXPECT_EQ(look_of(record), before);
  if (have_setfacl()) {
    EXPECT_EQ(acl_text(record), acl_before) << "the ACL as getfacl shows it";
  }
  EXPECT_EQ(entries(run), names) << "a temporary file was left, or a record added";
  if (c.prepare == second_link) {
    EXPECT_EQ(read_file(run + "/MENU.BAK"), new_bytes) << "the other name lost the save";
  }
  if (c.way != save_way::refused_with_5) {
    char value[16];
    const ssize_t size = ::getxattr(record.c_str(), "user.DOSATTRIB", value, sizeof value);
    if (size >= 0) {
      EXPECT_EQ(std::string(value, static_cast<std::size_t>(size)), std::string("0x2", 4));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    cases, replace_record_file_ways,
    ::testing::Values(
        save_way_case{"plain_record", 0755, 0644, false, false, nothing_more, save_way::renamed},
        save_way_case{"user_note_and_acl", 0755, 0644, false, false, note_and_acl,
                      save_way::renamed},
        save_way_case{"default_acl_of_the_directory", 0755, 0644, false, false,
                      default_acl_of_the_directory, save_way::renamed},
        save_way_case{"hard_link", 0755, 0644, false, false, second_link, save_way::in_place},
        save_way_case{"record_of_another_user", 0755, 0644, false, true, owned_by_another_user,
                      save_way::renamed},
        save_way_case{"directory_not_writable", 0555, 0666, true, false, nothing_more,
                      save_way::in_place},
        save_way_case{"writable_record_of_another_owner", 0777, 0666, true, true, nothing_more,
                      save_way::in_place},
        save_way_case{"neither_writable", 0555, 0444, true, false, nothing_more,
                      save_way::refused_with_5}),
    [](const ::testing::TestParamInfo<save_way_case>& info) {
      return std::string(info.param.name);
    });

}  // namespace
}  // namespace quintavo
