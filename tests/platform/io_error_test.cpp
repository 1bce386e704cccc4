// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/io_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <string>

#include "platform/failure.h"

namespace quintavo {
namespace {

// Checks how a failure gets its number and its text, from errno through dos_error_from_errno and
// throw_failure to io_error and the printed line. The exception keeps the place as raw bytes, and
// control characters are escaped only in the text made from it. Which bytes are escaped also
// depends on LC_CTYPE, which is state of the whole process, so the test that changes it sets it
// back at its end.
TEST(runtime_error_line, three_digits_place_and_crlf) {
  EXPECT_EQ(runtime_error_line(3, "changing to directory \\sp\\otherrun"),
            "Runtime error 003 at changing to directory \\sp\\otherrun.\r\n");
  EXPECT_EQ(runtime_error_line(106, "reading MENU.QTV"),
            "Runtime error 106 at reading MENU.QTV.\r\n");
  EXPECT_EQ(runtime_error_line(15, ""), "Runtime error 015 at .\r\n");
}

TEST(runtime_error_line, control_characters_in_the_place_are_made_visible) {
  // Only the ESC byte is rewritten, as the four characters \x1B; the "[2J" after it is printable
  // and stays.
  EXPECT_EQ(runtime_error_line(2, "reading \x1B[2JX.QTV"),
            "Runtime error 002 at reading \\x1B[2JX.QTV.\r\n");
}

TEST(runtime_error_line, keeps_utf8_in_the_place_only_in_a_utf8_locale) {
  // Copied into a string because the buffer setlocale returns may be overwritten by the next call.
  const std::string before = std::setlocale(LC_CTYPE, nullptr);
  if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) GTEST_SKIP() << "no C.UTF-8 locale";
  // The literal is split because a hex escape takes in every hex digit after it: unsplit, the 2 of
  // "2J" would join \x9B.
  const std::string_view place =
      "reading A\xE2\x80\x9B"
      "2J.QTV";  // U+201B: E2 80 9B
  EXPECT_EQ(runtime_error_line(106, place),
            "Runtime error 106 at reading A\xE2\x80\x9B"
            "2J.QTV.\r\n");
  std::setlocale(LC_CTYPE, "C");
  // 9B alone is CSI to a terminal that is not UTF-8
  EXPECT_EQ(runtime_error_line(106, place),
            "Runtime error 106 at reading A\\xE2\\x80\\x9B2J.QTV.\r\n");
  std::setlocale(LC_CTYPE, before.c_str());
}

TEST(io_error, carries_number_and_raw_place_and_a_visible_message) {
  // Unlike runtime_error_line, what() ends without the full stop and CRLF.
  const io_error error(101, "writing A\rB.QTV");
  EXPECT_EQ(error.number(), 101);
  EXPECT_EQ(error.place(), "writing A\rB.QTV");
  EXPECT_STREQ(error.what(), "Runtime error 101 at writing A\\x0DB.QTV");
}

TEST(throw_failure, throws_the_mapped_number_at_the_place) {
  // The same ENOENT gives 3 or 2, depending only on what the caller says was missing.
  for (const auto& [what, number] : {std::pair{missing::path, 3}, std::pair{missing::file, 2}}) {
    try {
      throw_failure(ENOENT, "changing to directory ", "/nowhere", what);
      FAIL() << "no exception";
    } catch (const io_error& error) {
      EXPECT_EQ(error.number(), number);
      EXPECT_EQ(error.place(), "changing to directory /nowhere");
    }
  }
}

struct errno_case {
  int err;
  bool names_path;
  int expected;
};

// GoogleTest finds this by argument-dependent lookup and uses it in place of a dump of the
// struct's bytes.
void PrintTo(const errno_case& c, std::ostream* os) { *os << "errno " << c.err; }

class dos_error_cases : public ::testing::TestWithParam<errno_case> {};

TEST_P(dos_error_cases, maps_errno_to_the_dos_number) {
  const errno_case& c = GetParam();
  EXPECT_EQ(dos_error_from_errno(c.err, c.names_path), c.expected) << "errno " << c.err;
}

// ENOENT stands here with both values of names_path, giving 2 and 3; EISDIR with true still gives
// 5.
INSTANTIATE_TEST_SUITE_P(
    table, dos_error_cases,
    ::testing::Values(errno_case{ENOENT, false, 2}, errno_case{ENOENT, true, 3},
                      errno_case{ENOTDIR, false, 3}, errno_case{EMFILE, false, 4},
                      errno_case{ENFILE, false, 4}, errno_case{EACCES, false, 5},
                      errno_case{EPERM, false, 5}, errno_case{EISDIR, true, 5},
                      errno_case{ENOSPC, false, 101}, errno_case{EDQUOT, false, 101},
                      errno_case{EROFS, false, 150}, errno_case{EIO, false, 162},
                      errno_case{ENOMEDIUM, false, 152}));

}  // namespace
}  // namespace quintavo
