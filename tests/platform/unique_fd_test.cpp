// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/unique_fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace quintavo {
namespace {

// Checks which owner closes a descriptor or a directory stream, and when, by asking the kernel
// whether the number is still open once the owning scope has ended. open_null supplies a real
// descriptor and is_open probes it. The probe follows the scope directly, since a later open could
// be given the same number again.
bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

int open_null() {
  const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0);
  return fd;
}

TEST(unique_fd, the_last_owner_closes_the_descriptor_once_keeping_errno) {
  const int fd = open_null();
  {
    unique_fd first(fd);
    unique_fd second(std::move(first));
    EXPECT_FALSE(first);
    EXPECT_EQ(second.get(), fd);
    unique_fd third;
    third = std::move(second);
    EXPECT_TRUE(is_open(fd));
    // Set after the last move and just before the scope ends, so that only the destructors run
    // between this line and the check of errno.
    errno = ENOSPC;
  }
  EXPECT_EQ(errno, ENOSPC) << "the close in the owner's end changed errno";
  EXPECT_FALSE(is_open(fd));
}

TEST(unique_fd, a_released_descriptor_stays_open) {
  const int fd = open_null();
  { EXPECT_EQ(unique_fd(fd).release(), fd); }
  EXPECT_TRUE(is_open(fd));
  ::close(fd);
}

TEST(unique_fd, close_reports_the_errno_of_a_failed_close_and_gives_the_descriptor_up) {
  unique_fd owner(open_null());
  ASSERT_EQ(::close(owner.get()), 0);  // behind the owner's back
  // The kernel has already freed the number, so this close fails with EBADF. The owner is empty
  // all the same, and the next close returns 0.
  EXPECT_EQ(owner.close(), EBADF);
  EXPECT_FALSE(owner);
  EXPECT_EQ(owner.close(), 0) << "nothing left to close";
}

TEST(unique_dir, the_owner_closes_the_directory_stream) {
  int fd = -1;
  {
    const unique_dir dir(::opendir("/"));
    ASSERT_TRUE(dir);
    fd = ::dirfd(dir.get());
    EXPECT_TRUE(is_open(fd));
  }
  EXPECT_FALSE(is_open(fd));
}

}  // namespace
}  // namespace quintavo
