// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/link_trust.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "support/scratch.h"

namespace quintavo {
namespace {

using testing::scratch_dir;
using testing::write_file;

// Checks whose symbolic links are followed, what a user may do by a file's mode bits, and how a
// path is walked link by link. The first two questions are put with made-up stat values, so owners
// and modes can be varied without root or real files. The walk runs on real links in a scratch
// directory, and its result holds either a handle with the status of the end, or no handle and an
// error or verdict that says why.
struct stat owned(uid_t owner, mode_t mode, gid_t group = 0) {
  struct stat st {};
  st.st_uid = owner;
  st.st_gid = group;
  st.st_mode = mode;
  return st;
}

TEST(link_owner_verdict, the_caller_root_or_a_directory_owner_no_one_else_may_write_beside) {
  const uid_t me = ::geteuid();
  // The rows below count on this uid being neither the caller's nor root's.
  const uid_t third = 4242;
  struct row {
    const char* what;
    uid_t link_owner;
    link_verdict verdict;
    struct stat directory;
  };
  // The caller's and root's links pass whatever the directory's mode. The directory owner's link
  // passes only if neither group nor others may write there: 0755 & 022 is 0, but 0775 & 022 is
  // 020. The sticky bit of 01777 does not help the directory's owner.
  const row rows[] = {
      {"the caller's own, in a 1777 directory", me, link_verdict::followed,
       owned(third, S_IFDIR | 01777)},
      {"root's, in a 1777 directory", 0, link_verdict::followed, owned(third, S_IFDIR | 01777)},
      {"the directory owner's, 0755", third, link_verdict::followed, owned(third, S_IFDIR | 0755)},
      {"the directory owner's, group may write", third, link_verdict::owner_shares_directory,
       owned(third, S_IFDIR | 0775)},
      {"the directory owner's, others may write", third, link_verdict::owner_shares_directory,
       owned(third, S_IFDIR | 01777)},
      {"another user's in root's 1777 directory", third, link_verdict::owner_not_trusted,
       owned(0, S_IFDIR | 01777)},
      {"another user's in root's 0755 directory", third, link_verdict::owner_not_trusted,
       owned(0, S_IFDIR | 0755)},
  };
  // Linux shows symbolic links with mode 0777, so the link's own bits tell nothing and its owner
  // decides.
  for (const row& c : rows) {
    EXPECT_EQ(link_owner_verdict(owned(c.link_owner, S_IFLNK | 0777), c.directory), c.verdict)
        << c.what;
  }
}

TEST(user_may, by_the_class_the_user_falls_in_as_the_kernel_takes_it) {
  const uid_t user = 4242;  // no passwd entry: no groups but others'
  EXPECT_TRUE(user_may(user, owned(user, S_IFREG | 0400), file_access::read));
  // The first class that fits decides alone: 0044 lets group and others read, but the owner falls
  // in the owner class, whose bits are 0.
  EXPECT_FALSE(user_may(user, owned(user, S_IFREG | 0044), file_access::read))
      << "the owner's bits alone";
  EXPECT_TRUE(user_may(user, owned(0, S_IFREG | 0604), file_access::read));
  // The group is 0 by owned()'s default and the user is not in it, so the last digit, 0, applies.
  EXPECT_FALSE(user_may(user, owned(0, S_IFREG | 0640), file_access::read));
  EXPECT_FALSE(user_may(user, owned(0, S_IFDIR | 0704), file_access::search))
      << "read is not search";
  EXPECT_TRUE(user_may(user, owned(0, S_IFDIR | 0701), file_access::search));
  EXPECT_FALSE(user_may(user, owned(0, S_IFREG | 0644), file_access::write));
  EXPECT_TRUE(user_may(user, owned(user, S_IFREG | 0200), file_access::write));
}

// The kernel's own limit: 40 links on one path are followed, a 41st is too many.
TEST(resolve_trusted, follows_forty_links_and_no_more) {
  const scratch_dir scratch;
  write_file(scratch / "end", "x");
  std::string previous = scratch / "end";
  // Each link points at the one before it, l1 at the file, so opening lN follows exactly N links.
  for (int i = 1; i <= 41; ++i) {
    const std::string link = scratch / ("l" + std::to_string(i));
    ASSERT_EQ(::symlink(previous.c_str(), link.c_str()), 0);
    previous = link;
  }
  const trusted_path forty = resolve_trusted(AT_FDCWD, scratch / "l40");
  ASSERT_TRUE(forty.handle) << forty.error;
  EXPECT_TRUE(forty.through_link);
  EXPECT_TRUE(S_ISREG(forty.status.st_mode));
  const trusted_path too_many = resolve_trusted(AT_FDCWD, scratch / "l41");
  EXPECT_FALSE(too_many.handle);
  EXPECT_EQ(too_many.verdict, link_verdict::too_many_links);
}

TEST(resolve_trusted, walks_relative_targets_dot_dot_and_tells_a_missing_or_wrong_end) {
  const scratch_dir scratch;
  ASSERT_EQ(::mkdir((scratch / "a").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((scratch / "a/b").c_str(), 0755), 0);
  write_file(scratch / "a/file", "x");
  ASSERT_EQ(::symlink("../file", (scratch / "a/b/up").c_str()), 0);
  ASSERT_EQ(::symlink("b", (scratch / "a/down").c_str()), 0);
  // down leads to b, so the walk reaches a/b/up; its target ../file counts from a/b, where the
  // link lies, and ends at a/file. The holder is therefore a, not the a/b that held the last link.
  const trusted_path up = resolve_trusted(AT_FDCWD, scratch / "a/down/up");
  ASSERT_TRUE(up.handle) << up.error;
  struct stat file {};
  ASSERT_EQ(::stat((scratch / "a/file").c_str(), &file), 0);
  EXPECT_EQ(up.status.st_ino, file.st_ino);
  struct stat holder {};
  ASSERT_EQ(::stat((scratch / "a").c_str(), &holder), 0);
  EXPECT_EQ(up.holder.st_ino, holder.st_ino) << "the directory that holds the end";

  EXPECT_EQ(resolve_trusted(AT_FDCWD, scratch / "a/none").error, ENOENT);
  EXPECT_EQ(resolve_trusted(AT_FDCWD, scratch / "a/file/x").error, ENOTDIR);
  // This path resolved above, but its end is a regular file, which fails once a directory is asked
  // for.
  EXPECT_EQ(resolve_trusted(AT_FDCWD, scratch / "a/down/up", path_end::directory).error, ENOTDIR);
}

}  // namespace
}  // namespace quintavo
