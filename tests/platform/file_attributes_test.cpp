// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/file_attributes.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "platform/unique_fd.h"
#include "support/scratch.h"

namespace quintavo {
namespace {

using testing::scratch_dir;
using testing::write_file;

// Checks that carry_over_attributes gives a new file the mode, owner and extended attributes of an
// old one, while user.DOSATTRIB keeps the new file's value. The test makes the two files differ in
// mode and attributes, takes the old one's stat, calls the function on a descriptor of the new one
// and reads the result back by path. The reading helper gives nullopt on any failure, a value
// longer than its 256 bytes included, and keeps zero bytes inside a value.
std::optional<std::string> attribute(const std::string& path, const char* name) {
  char value[256];
  const ssize_t got = ::getxattr(path.c_str(), name, value, sizeof value);
  if (got < 0) return std::nullopt;
  return std::string(value, static_cast<std::size_t>(got));
}

bool set_attribute(const std::string& path, const char* name, std::string_view value) {
  return ::setxattr(path.c_str(), name, value.data(), value.size(), 0) == 0;
}

// The new file takes the old one's attributes and loses its own, but the DOS attributes, which
// stay as this program set them.
TEST(carry_over_attributes, the_new_file_looks_like_the_old_one_but_for_the_dos_attributes) {
  scratch_dir scratch;
  const std::string old_path = scratch / "MENU.QTV";
  const std::string new_path = scratch / ".MENU.QTV.tmp";
  write_file(old_path, "1\r\n\r\n");
  write_file(new_path, "2\r\n\r\n");
  // The first attribute set doubles as the probe for file system support; once it succeeds, the
  // later ones are asserted.
  if (!set_attribute(old_path, "user.note", "kept"))
    GTEST_SKIP() << "no user attributes here: " << std::strerror(errno) << "; not run";
  // The length 5 takes in the zero byte that ends the literal, so the stored value is the text and
  // its terminator.
  ASSERT_TRUE(set_attribute(old_path, "user.DOSATTRIB", std::string_view("0x21", 5)));
  ASSERT_TRUE(set_attribute(new_path, "user.extra", "dropped"));
  ASSERT_TRUE(set_attribute(new_path, "user.DOSATTRIB", std::string_view("0x2", 4)));
  ASSERT_EQ(::chmod(old_path.c_str(), 0444), 0);
  ASSERT_EQ(::chmod(new_path.c_str(), 0600), 0);
  struct stat old {};
  ASSERT_EQ(::stat(old_path.c_str(), &old), 0);

  const unique_fd fd(::open(new_path.c_str(), O_WRONLY | O_CLOEXEC));
  ASSERT_TRUE(fd);
  ASSERT_TRUE(carry_over_attributes(fd.get(), old_path, old));

  struct stat now {};
  ASSERT_EQ(::stat(new_path.c_str(), &now), 0);
  // 0444 | 0200 = 0644, so nothing of the new file's own 0600 decides the result.
  EXPECT_EQ(now.st_mode & 07777, 0644u) << "the old bits with the owner write bit";
  EXPECT_EQ(now.st_uid, old.st_uid);
  EXPECT_EQ(now.st_gid, old.st_gid);
  EXPECT_EQ(attribute(new_path, "user.note"), "kept");
  EXPECT_EQ(attribute(new_path, "user.extra"), std::nullopt);
  EXPECT_EQ(attribute(new_path, "user.DOSATTRIB"), std::string("0x2", 4));
}

}  // namespace
}  // namespace quintavo
