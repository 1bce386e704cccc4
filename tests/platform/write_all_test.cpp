// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/write_all.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/unique_fd.h"

namespace quintavo {
namespace {

// More than a pipe holds at once: the reader drains it while the writer goes on after short
// writes.
TEST(write_all, writes_everything_or_says_why_not) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const unique_fd reader(ends[0]);
  unique_fd writer(ends[1]);
  const std::string bytes(200000, 'x');
  std::string got;
  // The writer needs a process of its own: in one process the write would block on the full pipe
  // with nobody reading.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ends[0]);
    ::_exit(write_all(writer.get(), bytes) == 0 ? 0 : 1);
  }
  (void)writer.close();
  char buffer[4096];
  // read returns 0 only once every write end is closed, so the parent has to close its own writer
  // before this loop or it would wait forever.
  for (ssize_t n; (n = ::read(reader.get(), buffer, sizeof buffer)) > 0;)
    got.append(buffer, static_cast<std::size_t>(n));
  int status = 0;
  // Waiting comes after the drain, because the child cannot exit while its bytes do not fit in the
  // pipe.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(got, bytes);

  const unique_fd full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
  if (full) {
    EXPECT_EQ(write_all(full.get(), "x"), ENOSPC);
  }
  EXPECT_EQ(write_all(-1, "x"), EBADF);
  // Any write to descriptor -1 would fail, so 0 shows that none was tried.
  EXPECT_EQ(write_all(-1, ""), 0) << "nothing to write is no write";
}

}  // namespace
}  // namespace quintavo
