// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/error_numbers.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace quintavo {
namespace {

// Checks the mapping from errno to a DOS error number and from that number to its words. Each row
// runs the two calls chained, as a caller would, so it fails if either half changes. Several
// errnos share one number, and the words hang on the number alone: EACCES and EEXIST both become 5
// and so both read "access denied".
TEST(error_numbers, each_errno_becomes_the_nearest_dos_number_with_its_words) {
  struct case_ {
    int err;
    int number;
    std::string words;
  };
  for (const case_& c : std::vector<case_>{
           {ENOENT, 2, "file not found"},
           {ENOTDIR, 3, "path not found"},
           {ENAMETOOLONG, 3, "path not found"},
           {ELOOP, 3, "path not found"},
           {EMFILE, 4, "too many open files"},
           {ENFILE, 4, "too many open files"},
           {EACCES, 5, "access denied"},
           {EPERM, 5, "access denied"},
           {EISDIR, 5, "access denied"},
           {EEXIST, 5, "access denied"},
           {ENOTEMPTY, 5, "access denied"},
           {ETXTBSY, 5, "access denied"},
           {EBUSY, 5, "access denied"},
           {EBADF, 6, "invalid handle"},
           {ENOMEM, 8, "not enough memory"},
           {EXDEV, 17, "not the same device"},
           {ENOSPC, 101, "disk full"},
           {EDQUOT, 101, "disk full"},
           {EFBIG, 101, "disk full"},
           {EROFS, 150, "read-only file system"},
           {ENXIO, 152, "drive not ready"},
           {ENODEV, 152, "drive not ready"},
           {ENOMEDIUM, 152, "drive not ready"},
           {EIO, 162, "input/output failure"},
           {EINVAL, 162, "input/output failure"},
       }) {
    // Many rows share a number and its words, so only this trace tells which errno failed.
    SCOPED_TRACE(std::strerror(c.err));
    EXPECT_EQ(dos_error_from_errno(c.err), c.number);
    EXPECT_EQ(error_words(dos_error_from_errno(c.err)), c.words);
  }
  // With true as the second argument a missing entry counts as a missing path: ENOENT moves from 2
  // to 3, while EACCES stays at 5.
  EXPECT_EQ(dos_error_from_errno(ENOENT, true), 3);
  EXPECT_EQ(dos_error_from_errno(EACCES, true), 5);
}

TEST(error_numbers, numbers_no_errno_gives_have_words_and_unknown_ones_are_a_failure) {
  EXPECT_EQ(error_words(15), "invalid drive");
  EXPECT_EQ(error_words(106), "the level line is not a number");
  // Numbers without words of their own, 0 among them, fall back to the words of 162.
  EXPECT_EQ(error_words(0), "input/output failure");
  EXPECT_EQ(error_words(999), "input/output failure");
}

}  // namespace
}  // namespace quintavo
