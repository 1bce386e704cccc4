// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/record_file.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <map>
#include <ostream>
#include <set>

#include "platform/io_error.h"
#include "platform/record_removal.h"
#include "support/scratch.h"

namespace quintavo {
namespace {

using testing::entries;
using testing::read_file;
using testing::scratch_dir;
using testing::write_file;

// Refuses every chmod of this process, as some file systems do; false when it cannot.
bool refuse_chmod() {
#if defined(__x86_64__)
  // The two numbers ending each jump count the instructions to skip when equal and when not: a
  // match on SYS_fchmod skips 3, past two comparisons and the ALLOW, to the EPERM. A line added in
  // between shifts these counts. The architecture is compared first because system call numbers
  // mean something only within one architecture.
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
  // Without no_new_privs the kernel refuses a filter from an unprivileged process. Neither setting
  // can be undone, so this must run in a forked child and not in the test program itself.
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
#else
  return false;
#endif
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
  // The directory is made as dir.qtv and asked for as DIR.QTV, so the lookup has to ignore case. A
  // link is told by what it leads to, and one that leads nowhere is a kind of its own, not a
  // missing record.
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
  // A probe on a separate file learns whether this file system keeps the attribute; without it
  // each row below expects nullopt.
  const bool kept = ::setxattr((scratch / "PROBE.QTV").c_str(), "user.DOSATTRIB", "0x2", 4, 0) == 0;
  struct case_ {
    std::optional<std::string> value;  // of user.DOSATTRIB; none: not set
    std::optional<bool> hidden;
  };
  // The value is hexadecimal text and the hidden bit is 2: 0x22 and 0x12 have it, 0x20 does not.
  // No attribute at all means not hidden, while text that gives no number means unknown. Lengths
  // are given where a zero byte belongs to the value, as a string made from the bare literal would
  // stop before it.
  for (const case_& c : std::vector<case_>{
           {std::string("0x2\0", 4), true},
           {std::string("0x22\0", 5), true},  // hidden and archive
           {std::string("0x20\0", 5), false},
           {"0X2", true},
           // A file server's form: the same text, then a binary tail.
           {std::string("0x12\0\x04\x00\x04\x00\x00\x00\x51\x00", 13), true},
           // A tail longer than the first read's buffer, read again at its size.
           {std::string("0x2\0", 4) + std::string(600, '\x01'), true},
           {std::string("0x20\0", 5) + std::string(600, '\x01'), false},
           {std::nullopt, false},
           {"hidden", std::nullopt},
           {"0x", std::nullopt},
       }) {
    const std::string path = scratch / "A.QTV";
    // One file serves all the rows, so the attribute of the row before is taken off first; the row
    // that sets none depends on it.
    write_file(path, "1\r\n\r\n");
    (void)::removexattr(path.c_str(), "user.DOSATTRIB");
    if (c.value)
      (void)::setxattr(path.c_str(), "user.DOSATTRIB", c.value->data(), c.value->size(), 0);
    // Where the file system keeps no attribute, nothing can be said.
    EXPECT_EQ(record_file_hidden(path), kept ? c.hidden : std::nullopt)
        << testing::hex_bytes(c.value.value_or("(none)"));
  }
  // A missing record is unknown, not "not hidden".
  EXPECT_EQ(record_file_hidden(scratch / "MISSING.QTV"), std::nullopt);
}

TEST(record_file_hidden, a_saved_record_is_hidden) {
  scratch_dir scratch;
  replace_record_file(scratch / "SAVED.QTV", "1\r\n\r\n");
  // With a size of 0 getxattr copies nothing and returns the value's length, which is enough to
  // learn whether the save's mark was kept.
  const bool kept = ::getxattr((scratch / "SAVED.QTV").c_str(), "user.DOSATTRIB", nullptr, 0) > 0;
  EXPECT_EQ(record_file_hidden(scratch / "saved.qtv"), kept ? std::optional(true) : std::nullopt);
}

// The mark is read and set only on the regular file itself: a link in a record's place, even to a
// record, and a pipe are neither told nor marked (nor opened), and the link's target keeps its own.
TEST(record_file_hidden, nothing_but_the_regular_file_itself_is_told_or_marked) {
  scratch_dir scratch;
  const std::string target = scratch / "TARGET";
  write_file(target, "1\r\n\r\n");
  ::symlink("TARGET", (scratch / "LINK.QTV").c_str());
  ::mkfifo((scratch / "PIPE.QTV").c_str(), 0644);
  for (const char* name : {"LINK.QTV", "PIPE.QTV"}) {
    EXPECT_EQ(record_file_hidden(scratch / name), std::nullopt) << name;
    EXPECT_FALSE(hide_record_file(scratch / name)) << name;
  }
  // A negative result means the target has no mark, so the call on LINK.QTV did not reach through
  // the link.
  EXPECT_LT(::getxattr(target.c_str(), "user.DOSATTRIB", nullptr, 0), 0);
  write_file(scratch / "FILE.QTV", "1\r\n\r\n");
  // The counterpart on a regular file; its result also tells whether the file system can keep the
  // mark.
  const bool kept = hide_record_file(scratch / "FILE.QTV");
  EXPECT_EQ(record_file_hidden(scratch / "FILE.QTV"), kept ? std::optional(true) : std::nullopt);
}

TEST(replace_record_file, a_refused_chmod_leaves_the_new_file_no_wider_than_the_old_one) {
  scratch_dir scratch;
  const std::string record = scratch / "MENU.QTV";
  write_file(record, "1\r\n\r\n");
  ASSERT_EQ(::chmod(record.c_str(), 0600), 0);
  // The filter stays for the rest of a process's life, so only a child gets it. With chmod
  // refused, the new file cannot be narrowed later and must be created with no more than 0600;
  // under umask 022 a file created with 0666 would show 0644.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The exit status carries the outcome: 0 saved, 1 the save threw, 2 no filter could be set.
  // _exit keeps the child from running the parent's exit handlers and flushing its copied output
  // buffers.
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
  // Has to come before the check for 0, or a host without the filter would fail instead of skip.
  if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "cannot install a seccomp filter here; not run";
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_file(record), "2\r\n\r\n");
  struct stat st;
  ASSERT_EQ(::stat(record.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u)
      << "the new record must never be readable by more than the old one";
}

// Another writer rewrites the record between our read and our rename (here just before it):
// the rename would put our bytes over theirs, so nothing is replaced and theirs stay.
TEST(replace_record_file, a_record_written_by_another_after_its_read_is_not_renamed_over) {
  scratch_dir scratch;
  // Static because the hook's lambda captures nothing and can reach only names with static
  // storage.
  static std::string record;
  record = scratch / "MENU.QTV";
  write_file(record, "1\r\nold\r\n");
  struct stat read {};
  // Stands for the state at the time of the read; the save compares the record with it before the
  // rename.
  ASSERT_EQ(::lstat(record.c_str(), &read), 0);
  record_file_test_hooks::before_rename = [] { write_file(record, "3\r\ntheirs\r\n"); };
  const replace_result result = replace_record_file(
      record_target{record, read, std::nullopt, file_identity(read)}, "2\r\nours\r\n");
  // The hook is global, so it is cleared at once, before a later save in this program can run it.
  record_file_test_hooks::before_rename = nullptr;
  EXPECT_EQ(result, replace_result::not_as_read);
  EXPECT_EQ(read_file(record), "3\r\ntheirs\r\n");
  const std::filesystem::directory_iterator entries(scratch.path());
  // One entry means only the record is there, so the refused save took its temporary file away.
  EXPECT_EQ(std::distance(begin(entries), end(entries)), 1) << "the temporary file is left";
}

// Another writer makes the record our read found none of: our new record is not put over it.
TEST(replace_record_file, a_record_made_by_another_after_a_read_found_none_is_not_renamed_over) {
  scratch_dir scratch;
  static std::string record;
  record = scratch / "MENU.QTV";
  record_file_test_hooks::before_rename = [] { write_file(record, "3\r\ntheirs\r\n"); };
  // No stat and an empty identity go with absent = true, which says that a read was made and found
  // no record. The save may then only create one.
  record_target none{record, std::nullopt, std::nullopt, {}};
  none.absent = true;
  const replace_result result = replace_record_file(std::move(none), "2\r\nours\r\n");
  record_file_test_hooks::before_rename = nullptr;
  EXPECT_EQ(result, replace_result::not_as_read);
  EXPECT_EQ(read_file(record), "3\r\ntheirs\r\n");
  const std::filesystem::directory_iterator entries(scratch.path());
  EXPECT_EQ(std::distance(begin(entries), end(entries)), 1) << "the temporary file is left";
}

// Another writer rewrites the record between our read and our removal: theirs stays.
TEST(remove_record_file, a_record_written_by_another_after_its_read_is_not_removed) {
  scratch_dir scratch;
  const std::string record = scratch / "MENU.QTV";
  write_file(record, "1\r\nold\r\n");
  struct stat read {};
  ASSERT_EQ(::stat(record.c_str(), &read), 0);
  // Taken before the other writer's rewrite, which changes the size from 8 bytes to 11.
  const file_identity as_read(read);
  write_file(record, "3\r\ntheirs\r\n");
  EXPECT_FALSE(remove_record_file(record, directory_sync::after_rename, {}, &as_read));
  EXPECT_EQ(read_file(record), "3\r\ntheirs\r\n");
  // With a fresh identity the same call removes the record, so the refusal above came from the
  // outdated identity and nothing else.
  ASSERT_EQ(::stat(record.c_str(), &read), 0);
  const file_identity now(read);
  EXPECT_TRUE(remove_record_file(record, directory_sync::after_rename, {}, &now));
  EXPECT_NE(::access(record.c_str(), F_OK), 0);
}

// A rewrite in place whose write stops part way (here at a file-size limit) puts the old bytes
// back from the start of the file, not after what the failed write left.
TEST(replace_record_file, a_write_that_fails_part_way_in_place_puts_the_old_bytes_back_whole) {
  scratch_dir scratch;
  const std::string record = scratch / "MENU.QTV";
  write_file(record, "ab");
  ASSERT_EQ(::link(record.c_str(), (scratch / "MENU.BAK").c_str()), 0);  // saved in place
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    // The new text has 16 bytes, so its write stops after 4, while the 2 old bytes still fit under
    // the limit and can be put back. SIGXFSZ is ignored, as it would otherwise kill the child
    // before the write could report failure. A lowered hard limit cannot be raised again without
    // privilege, one more reason for the child.
    const rlimit four{4, 4};
    if (::setrlimit(RLIMIT_FSIZE, &four) != 0) ::_exit(2);
    try {
      replace_record_file(record, "1\r\nnew comment\r\n");
    } catch (const io_error& e) {
      ::_exit(e.place().ends_with("(the old contents put back)") ? 0 : 1);
    }
    ::_exit(3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "cannot limit the file size here; not run";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: not put back, 3: the write did not fail";
  EXPECT_EQ(testing::hex_bytes(read_file(record)), testing::hex_bytes("ab"));
}

// Everything of a record that a reader sees apart from its bytes and its DOS attribute.
struct record_look {
  uid_t owner = 0;
  gid_t group = 0;
  mode_t mode = 0;
  std::map<std::string, std::string> attributes;  // extended attributes, ACLs among them
  // Defaulted, so a field added above takes part in the comparison without further change.
  bool operator==(const record_look&) const = default;
};

// Used by GoogleTest to print both looks when a comparison fails. The mode was masked with 07777,
// so four octal digits and the ending zero fit in the buffer.
std::ostream& operator<<(std::ostream& out, const record_look& look) {
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(look.mode));
  out << "owner " << look.owner << ", group " << look.group << ", mode " << mode;
  for (const auto& [name, value] : look.attributes)
    out << ", " << name << " = " << testing::hex_bytes(value);
  return out;
}

// Uses the calls that do not follow links, so a link put in the record's place would show itself
// and not its target. If lstat fails, the look stays at its defaults.
record_look look_of(const std::string& path) {
  record_look look;
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return look;
  look.owner = st.st_uid;
  look.group = st.st_gid;
  look.mode = st.st_mode & 07777;
  char names[4096];
  const ssize_t size = ::llistxattr(path.c_str(), names, sizeof names);
  // The list is names packed one after another, each with its ending zero: after "user.note" the
  // step is 9 + 1 bytes. A size of 0 or -1 ends the loop before its first round.
  for (const char* name = names; size > 0 && name < names + size; name += std::strlen(name) + 1) {
    // The save sets this one itself, so it may differ before and after.
    if (std::string_view(name) == "user.DOSATTRIB") continue;
    char value[4096];
    const ssize_t got = ::lgetxattr(path.c_str(), name, value, sizeof value);
    // An unreadable value still enters its name, so an attribute that is lost differs from one
    // that cannot be read.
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
  // The path stands in single quotes for the shell, so it must not contain one itself.
  return std::system(("setfacl " + arguments + " -- '" + path + "' 2>/dev/null").c_str()) == 0;
}

// The options leave out the header with the file's name and print ids as numbers. Error output
// goes into the text too, so a getfacl that starts failing shows as a difference.
std::string acl_text(const std::string& path) {
  std::string text;
  if (FILE* out = ::popen(("getfacl -cn --absolute-names -- '" + path + "' 2>&1").c_str(), "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, out) != nullptr) text += line;
    ::pclose(out);
  }
  return text;
}

// Serves as uid and as gid; the setfacl arguments below spell out the same number.
constexpr uid_t nobody_id = 65534;
constexpr std::string_view old_bytes = "1\r\nold\r\n";
constexpr std::string_view new_bytes = "2\r\nnew\r\n";

// How the test tells them apart: renamed gives a new inode with the new bytes, in_place the old
// inode with the new bytes, and refused_with_5 leaves inode and bytes alone and throws number 5.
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

// Adding the entries also sets the ACL mask, which stat shows as the group bits: the mask becomes
// rw, so a 0644 record then reads as 0664. Looks have to be taken after this set-up for that
// reason.
std::string note_and_acl(const std::string& run) {
  const std::string record = run + "/MENU.QTV";
  if (::setxattr(record.c_str(), "user.note", "kept", 4, 0) != 0)
    return std::string("no user attributes here: ") + std::strerror(errno);
  if (!have_setfacl()) return "setfacl (Debian package acl) is not installed";
  if (!set_acl("-m u:65534:rw,g:65534:r", record)) return "no POSIX ACLs on this file system";
  return {};
}

// The record already exists and gets nothing from this, but a temporary file made here inherits
// the entry. A rename that left it on would change what the record's ACL shows.
std::string default_acl_of_the_directory(const std::string& run) {
  if (!have_setfacl()) return "setfacl (Debian package acl) is not installed";
  if (!set_acl("-d -m u:65534:rwx", run)) return "no POSIX ACLs on this file system";
  return {};
}

// A rename would move only one of the two names to the new bytes and leave MENU.BAK with the old
// ones.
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
  // Comes after the record and the prepare step, since both may add names to the directory and
  // 0555 would stop a user who is not root.
  ASSERT_EQ(::chmod(run.c_str(), c.directory_mode), 0);
  const record_look before = look_of(record);
  const ino_t inode = inode_of(record);
  const std::set<std::string> names = entries(run);
  const std::string acl_before = have_setfacl() ? acl_text(record) : "";

  // The save runs in a child because it changes directory and may give up root, which the parent
  // still needs to clean up and to run the next cases.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Inside the run directory first, so that the user need not reach the directories above it.
    if (::chdir(run.c_str()) != 0) ::_exit(250);
    // The order matters: once setuid has dropped root, the process may no longer change its
    // groups. Supplementary groups go first, so that none of root's helps the save along.
    if (c.saved_by_another_user && root &&
        (::setgroups(0, nullptr) != 0 || ::setgid(nobody_id) != 0 || ::setuid(nobody_id) != 0))
      ::_exit(251);
    // The error number itself becomes the exit status, which the parent compares with 5. 250 to
    // 252 mark failures of the set-up and other exceptions.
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
  // Until the rename the old and new files exist side by side, so their inode numbers must differ;
  // an equal number means the old file was written.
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
  // The prepare function identifies the case here, as only second_link makes MENU.BAK.
  if (c.prepare == second_link) {
    EXPECT_EQ(read_file(run + "/MENU.BAK"), new_bytes) << "the other name lost the save";
  }
  if (c.way != save_way::refused_with_5) {
    char value[16];
    const ssize_t size = ::getxattr(record.c_str(), "user.DOSATTRIB", value, sizeof value);
    // A negative size means that the file system keeps no such attribute, which is accepted; if
    // there is one, it must be the three characters and their ending zero.
    if (size >= 0) {
      EXPECT_EQ(std::string(value, static_cast<std::size_t>(size)), std::string("0x2", 4));
    }
  }
}

// In a 0555 directory no temporary file can be made, so a 0666 record is written in place and a
// 0444 one is refused. A 0777 directory would allow the rename, but the new file would belong to
// 65534 instead of root, so that save goes in place as well. Root saving another user's record can
// give the new file the old owner, so it is renamed.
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
      // This becomes part of the test's name, so a case name may hold only letters, digits and
      // underscores, and no two may be equal.
      return std::string(info.param.name);
    });

}  // namespace
}  // namespace quintavo
