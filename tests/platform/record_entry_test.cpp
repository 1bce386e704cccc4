// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/record_entry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/io_error.h"
#include "platform/record_file.h"
#include "support/scratch.h"

namespace quintavo {
namespace {

using testing::read_file;
using testing::scratch_dir;
using testing::write_file;

// Checks when a file with several hard links is refused because someone else could have put the
// link there: first the rule alone on made-up stat values, then a real save that must leave the
// file as it was. Whether the kernel restricts such links differs from host to host, so a scope
// object sets the answer through a global test hook. Its end writes -1 rather than the earlier
// value, so one nested in another would end the outer setting too.
struct protected_hardlinks_as {
  explicit protected_hardlinks_as(int value) {
    record_entry_test_hooks::protected_hardlinks = value;
  }
  ~protected_hardlinks_as() { record_entry_test_hooks::protected_hardlinks = -1; }
  protected_hardlinks_as(const protected_hardlinks_as&) = delete;
  protected_hardlinks_as& operator=(const protected_hardlinks_as&) = delete;
};

TEST(planted_hard_link, refused_only_where_anyone_could_have_linked_the_file_there) {
  const uid_t me = ::geteuid();
  // Has to differ from the caller: root gets 65534, anyone else gets 0.
  const uid_t other = me == 0 ? 65534 : 0;
  struct case_ {
    const char* what;
    nlink_t links;
    mode_t directory_mode;
    int protected_hardlinks;
    uid_t owner;
    bool refused;
  };
  // A refusal needs all of it at once: more than one link, a directory that group or others may
  // write, no kernel protection, and a file of another user or a caller that is root.
  const std::vector<case_> cases = {
      {"one link", 1, 0775, 0, other, false},
      {"a directory only its owner writes", 2, 0755, 0, other, false},
      {"links protected by the kernel", 2, 0777, 1, other, false},
      {"another user's file, group-writable directory", 2, 0775, 0, other, true},
      {"another user's file, directory anyone writes", 3, 0777, 0, other, true},
      // Root's own files are what a planted link would aim at.
      {"the caller's own file", 2, 0775, 0, me, me == 0},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.what);
    const protected_hardlinks_as hook(c.protected_hardlinks);
    // Zeroed, so fields not set below are the same in each case.
    struct stat file {};
    file.st_mode = S_IFREG | 0644;
    file.st_nlink = c.links;
    file.st_uid = c.owner;
    struct stat directory {};
    directory.st_mode = S_IFDIR | c.directory_mode;
    EXPECT_EQ(planted_hard_link(file, directory).has_value(), c.refused);
  }
}

// The rewrite in place of a hard-linked record is where the rule bites: refused with 5, saying
// why, and the file every link names left as it was.
TEST(planted_hard_link, a_save_refuses_it_and_leaves_the_file_whole) {
  scratch_dir scratch;
  const std::filesystem::path run = scratch.path();
  ::chmod(run.c_str(), 0775);
  write_file(run / "elsewhere", "kept\r\n");
  // The second name makes the save write in place, since a rename would leave "elsewhere" with the
  // old bytes.
  ASSERT_EQ(::link((run / "elsewhere").c_str(), (run / "MENU.QTV").c_str()), 0);
  const protected_hardlinks_as hook(0);
  // Only a caller that owns the file and is not root may rewrite it.
  const bool refused = ::geteuid() == 0;
  // Stays 0 when nothing is thrown, which is the expected result for a caller other than root.
  int number = 0;
  std::string place;
  try {
    replace_record_file((run / "MENU.QTV").string(), "3\r\nnew\r\n");
  } catch (const io_error& e) {
    number = e.number();
    place = e.place();
  }
  EXPECT_EQ(number, refused ? 5 : 0);
  EXPECT_EQ(place, refused ? "rewriting " + (run / "MENU.QTV").string() +
                                 " (a file with other links, in a directory others may write, "
                                 "where anyone may link any file)"
                           : "");
  // Read through the other name, which shows an in-place write because both names share one inode.
  EXPECT_EQ(read_file(run / "elsewhere"), refused ? "kept\r\n" : "3\r\nnew\r\n");
}

}  // namespace
}  // namespace quintavo
