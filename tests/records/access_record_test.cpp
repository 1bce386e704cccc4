// SPDX-License-Identifier: GPL-3.0-or-later
#include "records/access_record.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/io_error.h"
#include "records/stored_record.h"
#include "support/scratch.h"

namespace quintavo {
namespace {

using testing::entries;
using testing::hex_bytes;
using testing::read_file;
using testing::running_as_root;
using testing::scratch_dir;
using testing::working_directory_guard;
using testing::write_file;
using names = std::set<std::string>;

// Runs the naming, saving and loading of access records against real files and checks the bytes,
// modes, attributes and directory entries they leave. The name cases are a plain table. The file
// tests share a fixture that enters a scratch directory and fixes the umask, so that relative
// names and the modes of new files are predictable; its helpers read back what a save left, and
// save_failure turns a thrown io_error into a value to compare. The disk tests extend that fixture
// with a small tmpfs mounted inside the scratch directory, which takes root.
struct name_case {
  std::string_view program;
  std::string_view record;
};

// googletest finds this by argument-dependent lookup and prints the program's name for a case
// instead of the raw bytes of the struct.
void PrintTo(const name_case& c, std::ostream* os) { *os << c.program; }

class access_record_name_cases : public ::testing::TestWithParam<name_case> {};

// The cut goes by count, not by the dot: NAME.EX loses "E.EX" and gives NAM.QTV, while X.E has
// fewer than four characters and leaves only the suffix. Lower case is raised, so menu.exe and
// MENU.EXE share one record.
TEST_P(access_record_name_cases, drops_four_characters_and_appends_qtv) {
  EXPECT_EQ(access_record_name(GetParam().program), GetParam().record)
      << "program " << GetParam().program;
}

INSTANTIATE_TEST_SUITE_P(
    names, access_record_name_cases,
    ::testing::Values(name_case{"BACKUP.EXE", "BACKUP.QTV"}, name_case{"MENU.EXE", "MENU.QTV"},
                      name_case{"MENU.COM", "MENU.QTV"}, name_case{"MENU.BAT", "MENU.QTV"},
                      name_case{"A.BAT", "A.QTV"},
                      name_case{"A-VERY-LONG-PROGRAM.EXE", "A-VERY-LONG-PROGRAM.QTV"},
                      name_case{".HIDDEN.EXE", ".HIDDEN.QTV"}, name_case{"menu.exe", "MENU.QTV"},
                      name_case{"NAME.EX", "NAM.QTV"}, name_case{"ABCD", ".QTV"},
                      name_case{"X.E", ".QTV"}, name_case{"", ".QTV"}));

// A scratch directory as the current directory, so that record names are used as the editor
// uses them; a known umask.
class record_file_test : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::chdir(scratch_.path().c_str()), 0);
    // The umask takes group and other write away, 0666 becoming 0644, which is the mode the tests
    // below expect of a new record.
    saved_umask_ = ::umask(022);
  }
  // The umask belongs to the whole process, so without this it would carry over into the tests
  // that run later.
  void TearDown() override { ::umask(saved_umask_); }

  static mode_t mode_of(const std::string& path) {
    struct stat st;
    // lstat looks at a link itself, which lets the link test tell a link that was kept from one
    // replaced by a regular file.
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode;
  }
  // The user.DOSATTRIB value, or nullopt when this file system keeps no user attributes.
  static std::optional<std::string> dos_attributes(const std::string& path) {
    char value[64];
    const ssize_t n = ::getxattr(path.c_str(), "user.DOSATTRIB", value, sizeof value);
    if (n < 0) return std::nullopt;
    // The value may end in a NUL byte that counts, so the string is built from the returned length
    // and not up to a terminator.
    return std::string(value, static_cast<std::size_t>(n));
  }
  // False where the attribute cannot be set; the caller then leaves out its check of the
  // attribute.
  static bool set_dos_attributes(const std::string& path, std::string_view value) {
    return ::setxattr(path.c_str(), "user.DOSATTRIB", value.data(), value.size(), 0) == 0;
  }
  // Only io_error is caught, so any other exception still fails the test. A save that succeeds is
  // recorded as a failure here, and the error number 0 returned then fails the caller's compare as
  // well.
  static io_error save_failure(std::string_view name, std::int16_t level,
                               std::string_view comment) {
    try {
      save_access_record(name, level, comment);
    } catch (const io_error& error) {
      return error;
    }
    ADD_FAILURE() << "no io_error saving " << name;
    return io_error(0, "");
  }

  working_directory_guard guard_;
  scratch_dir scratch_;
  mode_t saved_umask_ = 0;
};

TEST_F(record_file_test, saves_the_exact_bytes_and_loads_them_back) {
  save_access_record("MENU.QTV", 10, "");
  // 31 30 is the level "10" in digits. Both lines end in 0D 0A, so an empty comment still leaves
  // its own line end.
  EXPECT_EQ(hex_bytes(read_file("MENU.QTV")), "31 30 0D 0A 0D 0A");
  save_access_record("MENU.QTV", -3, "abcde");
  EXPECT_EQ(read_file("MENU.QTV"), "-3\r\nabcde\r\n");
  EXPECT_EQ(load_access_record("MENU.QTV"), (access_record{-3, "abcde"}));
  // Seven bytes, most of them above 127, which have to come back unchanged and without any
  // conversion of the character set.
  const std::string cp437("\xB0\xB1\xDB \x80\xFF|", 7);
  save_access_record(access_record_name("MENU.BAT"), 7, cp437);
  // MENU.BAT and MENU.EXE give the same record name, so what was saved for one is loaded for the
  // other.
  EXPECT_EQ(load_access_record(access_record_name("MENU.EXE")), (access_record{7, cp437}));
  EXPECT_EQ(entries("."), names{"MENU.QTV"}) << "a temporary file was left behind";
}

TEST_F(record_file_test, a_saved_record_is_hidden_alone_with_owner_write) {
  save_access_record("MENU.QTV", 5, "x");
  // The mask drops the file type bits and keeps the permissions together with the set-id and
  // sticky bits.
  EXPECT_EQ(mode_of("MENU.QTV") & 07777, 0644u);
  const std::optional<std::string> attributes = dos_attributes("MENU.QTV");
  if (!attributes)
    GTEST_SKIP() << "this file system keeps no user.DOSATTRIB: " << std::strerror(errno);
  // The length 4 keeps the final NUL in the compare. Both sides go through hex so that a failure
  // message shows that byte.
  EXPECT_EQ(hex_bytes(*attributes), hex_bytes(std::string_view("0x2\0", 4)));
}

TEST_F(record_file_test, a_new_record_takes_the_umask_but_keeps_owner_write) {
  ::umask(0277);
  save_access_record("MENU.QTV", 1, "");
  // Of 0666 the umask 0277 leaves 0400, and owner write put back makes it 0600.
  EXPECT_EQ(mode_of("MENU.QTV") & 07777, 0600u);
}

TEST_F(record_file_test, a_read_only_hidden_record_loads_and_is_saved_over) {
  write_file("MENU.QTV", "4\r\nold\r\n");
  // The attribute has to be set before the chmod: writing a user attribute needs write permission
  // on the file, which 0440 takes even from its owner unless that is root.
  const bool has_attributes = set_dos_attributes("MENU.QTV", std::string_view("0x23\0", 5));
  ASSERT_EQ(::chmod("MENU.QTV", 0440), 0);
  EXPECT_EQ(load_access_record("MENU.QTV"), (access_record{4, "old"}));
  save_access_record("MENU.QTV", 9, "new");
  EXPECT_EQ(read_file("MENU.QTV"), "9\r\nnew\r\n");
  // 0440 with owner write added is 0640. The umask has no part in it, as it would have for a new
  // record.
  EXPECT_EQ(mode_of("MENU.QTV") & 07777, 0640u) << "the old bits with owner write";
  if (has_attributes) {
    EXPECT_EQ(dos_attributes("MENU.QTV"), std::string("0x2\0", 4));
  }
}

// A link the caller made is saved through: the file it ends at is rewritten in place, its mode
// kept, the link left. A link another user made in a directory not theirs is replaced, never
// followed, and what it named is not copied.
TEST_F(record_file_test, a_trusted_link_is_saved_through_and_another_users_is_replaced) {
  std::filesystem::create_directory("elsewhere");
  write_file("elsewhere/precious", "8\r\nmine to change\r\n");
  ASSERT_EQ(::chmod("elsewhere/precious", 0600), 0);
  // A relative link target is resolved from the directory that holds the link, here the scratch
  // directory.
  ASSERT_EQ(::symlink("elsewhere/precious", "MENU.QTV"), 0);
  EXPECT_EQ(load_access_record("MENU.QTV"), (access_record{8, "mine to change"}));
  save_access_record("MENU.QTV", 2, "through");
  EXPECT_TRUE(S_ISLNK(mode_of("MENU.QTV")));
  EXPECT_EQ(read_file("elsewhere/precious"), "2\r\nthrough\r\n");
  EXPECT_EQ(mode_of("elsewhere/precious") & 07777, 0600u) << "the target's own bits";
  EXPECT_EQ(entries("."), (names{"MENU.QTV", "elsewhere"})) << "no copy beside it";

  if (::geteuid() != 0) GTEST_SKIP() << "a link of another user needs root to make";
  // lchown changes the owner of the link itself and leaves the file it names with its own owner.
  ASSERT_EQ(::lchown("MENU.QTV", 65534, 65534), 0);
  EXPECT_EQ(load_access_record("MENU.QTV"), std::nullopt) << "not followed";
  save_access_record("MENU.QTV", 3, "replaced");
  EXPECT_EQ(read_file("elsewhere/precious"), "2\r\nthrough\r\n");
  // mode_of does not follow links, so a regular file here means the link itself has gone.
  EXPECT_TRUE(S_ISREG(mode_of("MENU.QTV")));
  EXPECT_EQ(mode_of("MENU.QTV") & 07777, 0644u) << "a new record's bits, not the link target's";
  EXPECT_EQ(read_file("MENU.QTV"), "3\r\nreplaced\r\n");
}

TEST_F(record_file_test, an_existing_record_in_another_case_is_the_one_loaded_and_replaced) {
  write_file("menu.qtv", "3\r\nwritten by another tool\r\n");
  EXPECT_EQ(load_access_record("MENU.QTV"), (access_record{3, "written by another tool"}));
  save_access_record("MENU.QTV", 4, "mine");
  // One entry in the old spelling shows that the save went to the file it found and made no second
  // one named MENU.QTV.
  EXPECT_EQ(entries("."), names{"menu.qtv"});
  EXPECT_EQ(read_file("menu.qtv"), "4\r\nmine\r\n");
}

// Both files match when case is ignored. Only the one spelled as asked is read and replaced; the
// other keeps its bytes.
TEST_F(record_file_test, the_exact_spelling_comes_first) {
  write_file("Menu.Qtv", "1\r\nmixed\r\n");
  write_file("MENU.QTV", "2\r\nupper\r\n");
  EXPECT_EQ(load_access_record("MENU.QTV"), (access_record{2, "upper"}));
  save_access_record("MENU.QTV", 6, "");
  EXPECT_EQ(read_file("MENU.QTV"), "6\r\n\r\n");
  EXPECT_EQ(read_file("Menu.Qtv"), "1\r\nmixed\r\n");
  EXPECT_EQ(entries("."), (names{"MENU.QTV", "Menu.Qtv"}));
}

TEST_F(record_file_test, what_cannot_be_opened_as_a_file_is_absent) {
  EXPECT_EQ(load_access_record("NONE.QTV"), std::nullopt);
  std::filesystem::create_directory("DIR.QTV");
  EXPECT_EQ(load_access_record("DIR.QTV"), std::nullopt);
  // A plain open of a pipe for reading waits for a writer, and none ever comes here, so the load
  // must also return without waiting.
  ASSERT_EQ(::mkfifo("PIPE.QTV", 0644), 0);
  EXPECT_EQ(load_access_record("PIPE.QTV"), std::nullopt);
  ASSERT_EQ(::symlink("NOWHERE", "DANGLING.QTV"), 0);
  EXPECT_EQ(load_access_record("DANGLING.QTV"), std::nullopt);
  EXPECT_EQ(load_access_record("no-such-dir/MENU.QTV"), std::nullopt);
}

TEST_F(record_file_test, an_unreadable_record_is_absent) {
  if (running_as_root()) GTEST_SKIP() << "root reads any file";
  write_file("MENU.QTV", "5\r\n\r\n");
  ASSERT_EQ(::chmod("MENU.QTV", 0), 0);
  EXPECT_EQ(load_access_record("MENU.QTV"), std::nullopt);
}

// What the editor takes as absent, the list tells apart: no entry at all, or one it cannot read.
TEST_F(record_file_test, found_strictly_only_a_missing_entry_is_absent_the_rest_is_its_number) {
  write_file("MENU.QTV", "5\r\nmenu\r\n");
  std::filesystem::create_directory("DIR.QTV");
  std::filesystem::create_directory("sub.qtv");
  ASSERT_EQ(::mkfifo("PIPE.QTV", 0644), 0);
  ASSERT_EQ(::symlink("NOWHERE", "DANGLING.QTV"), 0);
  ASSERT_EQ(::symlink("DIR.QTV", "TODIR.QTV"), 0);
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, "SOCK.QTV");
  // Binding the socket creates the directory entry SOCK.QTV. The socket stays open until the cases
  // are through.
  ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  // Making a device node needs root, while a file of mode 0 stops only other users. Each kind of
  // user therefore gets the one case that works for it, added to the table below.
  const bool root = running_as_root();
  if (root) {
    ASSERT_EQ(::mknod("DEV.QTV", S_IFCHR | 0644, ::makedev(1, 3)), 0) << std::strerror(errno);
  } else {
    write_file("LOCKED.QTV", "5\r\n\r\n");
    ASSERT_EQ(::chmod("LOCKED.QTV", 0), 0);
  }
  struct case_ {
    std::string name;
    int number;         // 0: absent; -1: loads
    std::string place;  // of the failure
  };
  // An entry that is there but cannot be read as a regular file is 5, and a link to nothing is 2.
  // The place names the spelling found on disk, so asking for SUB.QTV reports sub.qtv.
  std::vector<case_> cases = {
      {"MENU.QTV", -1, ""},
      {"menu.qtv", -1, ""},
      {"NONE.QTV", 0, ""},
      {"no-such-dir/MENU.QTV", 0, ""},
      {"DIR.QTV", 5, "opening DIR.QTV (a directory, not a regular file)"},
      {"SUB.QTV", 5, "opening sub.qtv (a directory, not a regular file)"},  // found ignoring case
      {"PIPE.QTV", 5, "opening PIPE.QTV (a pipe, not a regular file)"},
      {"TODIR.QTV", 5, "opening TODIR.QTV (a directory, not a regular file)"},
      {"SOCK.QTV", 5, "opening SOCK.QTV (a socket, not a regular file)"},
      {"DANGLING.QTV", 2, "opening DANGLING.QTV"},
  };
  cases.push_back(root ? case_{"DEV.QTV", 5, "opening DEV.QTV (a device, not a regular file)"}
                       : case_{"LOCKED.QTV", 5, "opening LOCKED.QTV"});
  for (const case_& c : cases) {
    SCOPED_TRACE(c.name);
    const record_read read = read_record(c.name);
    // A failure in a case meant to load or to be absent also lands here, and its number then
    // matches neither -1 nor 0.
    if (const auto* failed = read.failure()) {
      EXPECT_EQ(failed->number, c.number);
      EXPECT_EQ(failed->place, c.place);
      EXPECT_TRUE(read.cannot_be_opened());
    } else {
      // Without a failure the record pointer alone tells the two remaining results apart: set is a
      // load, null is an absent entry.
      EXPECT_EQ(c.number, read.record() ? -1 : 0);
    }
    // The editor goes on taking whatever it cannot read as no record.
    if (c.number != -1) {
      EXPECT_EQ(load_access_record(c.name), std::nullopt);
    }
  }
  ::close(sock);
}

TEST_F(record_file_test, a_bad_level_is_error_106_at_reading_the_record) {
  // A file that opens but does not parse throws, unlike one that cannot be opened, which loads as
  // no record. The place names the file as it is spelled on disk.
  write_file("menu.qtv", "7x\r\ncomment\r\n");
  try {
    load_access_record("MENU.QTV");
    FAIL() << "no io_error";
  } catch (const io_error& error) {
    EXPECT_EQ(error.number(), 106);
    EXPECT_EQ(error.place(), "reading menu.qtv");
  }
}

TEST_F(record_file_test, a_missing_directory_is_error_3) {
  const io_error error = save_failure("no-such-dir/MENU.QTV", 1, "");
  EXPECT_EQ(error.number(), 3);
  EXPECT_EQ(error.place(), "creating no-such-dir/MENU.QTV");
}

TEST_F(record_file_test, a_directory_named_like_the_record_is_error_5_and_stays) {
  std::filesystem::create_directory("MENU.QTV");
  write_file("MENU.QTV/inside", "x");
  // The directory is not empty, and its content is checked afterwards to show that the failed save
  // neither removed nor moved it.
  EXPECT_EQ(save_failure("MENU.QTV", 1, "").number(), 5);
  EXPECT_EQ(read_file("MENU.QTV/inside"), "x");
  EXPECT_EQ(entries("."), names{"MENU.QTV"}) << "a temporary file was left behind";
}

// The record is then rewritten in place where it may be written, and refused where not.
TEST_F(record_file_test, a_directory_without_write_permission_saves_in_place_or_is_error_5) {
  if (running_as_root()) GTEST_SKIP() << "root writes any directory and file; not run";
  std::filesystem::create_directory("locked");
  write_file("locked/MENU.QTV", "2\r\nold\r\n");
  write_file("locked/OTHER.QTV", "2\r\nold\r\n");
  ASSERT_EQ(::chmod("locked/OTHER.QTV", 0444), 0);
  // This comes after both files are written, because 0555 forbids new entries. MENU.QTV can still
  // be opened for writing through its own mode; OTHER.QTV, at 0444, cannot.
  ASSERT_EQ(::chmod("locked", 0555), 0);
  save_access_record("locked/MENU.QTV", 1, "new");
  EXPECT_EQ(read_file("locked/MENU.QTV"), "1\r\nnew\r\n");
  EXPECT_EQ(save_failure("locked/OTHER.QTV", 1, "").number(), 5);
  EXPECT_EQ(read_file("locked/OTHER.QTV"), "2\r\nold\r\n");
  EXPECT_EQ(entries("locked"), (names{"MENU.QTV", "OTHER.QTV"}));
}

// A small tmpfs of its own, so that the disk can really be filled and made read-only.
class small_disk_test : public record_file_test {
 protected:
  void SetUp() override {
    record_file_test::SetUp();
    // A skip in SetUp leaves out the test body, but TearDown still runs, which is why mounted_
    // records how far this got.
    if (!running_as_root()) GTEST_SKIP() << "mounting a small tmpfs needs root; not run";
    std::filesystem::create_directory("disk");
    if (::mount("tmpfs", "disk", "tmpfs", 0, "size=64k,mode=0755") != 0) {
      GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno) << "); not run";
    }
    // Set only after the mount has succeeded, so that TearDown does not unmount a directory that
    // is not a mount point.
    mounted_ = true;
  }
  void TearDown() override {
    // The unmount comes before the scratch directory is destroyed, since a mount point cannot be
    // removed. If the disk is busy, MNT_DETACH takes it out of the tree now and finishes once it
    // is no longer in use.
    if (mounted_ && ::umount("disk") != 0) ::umount2("disk", MNT_DETACH);
    record_file_test::TearDown();
  }
  // Returns void because ASSERT macros leave the function with a plain return. A caller goes on
  // even when one of them fails.
  static void fill(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    const std::string block(1024, 'f');
    // Short writes count as progress; the loop ends at the first write that stores nothing.
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    // Kept before the close, which could change errno.
    const int err = errno;
    ::close(fd);
    ASSERT_EQ(err, ENOSPC) << "the disk should have filled up";
  }

  bool mounted_ = false;
};

TEST_F(small_disk_test, a_full_disk_is_error_101_and_the_old_record_stays_whole) {
  save_access_record("disk/MENU.QTV", 3, "the old comment");
  const std::string old = read_file("disk/MENU.QTV");
  fill("disk/filler");
  // The old record is saved before the disk is filled, so this save finds no room for new data.
  // The old bytes must survive it, which rules out truncating the record before the new bytes are
  // stored.
  const io_error error = save_failure("disk/MENU.QTV", 4, std::string(200, 'n'));
  EXPECT_EQ(error.number(), 101);
  EXPECT_EQ(error.place(), "writing disk/MENU.QTV");
  EXPECT_EQ(read_file("disk/MENU.QTV"), old);
  EXPECT_EQ(entries("disk"), (names{"MENU.QTV", "filler"})) << "a temporary file was left behind";
  EXPECT_EQ(load_access_record("disk/MENU.QTV"), (access_record{3, "the old comment"}));
}

TEST_F(small_disk_test, a_read_only_disk_is_error_150_and_still_loads) {
  save_access_record("disk/MENU.QTV", 3, "kept");
  // A remount changes the flags of the mounted disk and keeps its files, so the record saved above
  // is still there to load.
  ASSERT_EQ(::mount("tmpfs", "disk", "tmpfs", MS_REMOUNT | MS_RDONLY, "size=64k"), 0)
      << std::strerror(errno);
  const io_error error = save_failure("disk/MENU.QTV", 4, "");
  EXPECT_EQ(error.number(), 150);
  // On a read-only disk the save already fails at creating a file, while on the full disk it gets
  // as far as writing.
  EXPECT_EQ(error.place(), "creating disk/MENU.QTV");
  EXPECT_EQ(load_access_record("disk/MENU.QTV"), (access_record{3, "kept"}));
}

}  // namespace
}  // namespace quintavo
