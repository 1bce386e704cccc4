// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/private_directory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "support/scratch.h"

namespace quintavo {
namespace {

using testing::entries;
using testing::read_file;
using testing::scratch_dir;
using testing::write_file;

// TMPDIR names `directory` for its scope.
class tmpdir_is {
 public:
  explicit tmpdir_is(const std::string& directory) {
    if (const char* old = std::getenv("TMPDIR")) old_ = old;
    ::setenv("TMPDIR", directory.c_str(), 1);
  }
  ~tmpdir_is() {
    if (old_) {
      ::setenv("TMPDIR", old_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }
  tmpdir_is(const tmpdir_is&) = delete;
  tmpdir_is& operator=(const tmpdir_is&) = delete;

 private:
  std::optional<std::string> old_;
};

TEST(private_directory, the_file_lies_in_a_directory_of_its_own_only_its_user_may_enter) {
  const scratch_dir tmp;
  const tmpdir_is where(tmp.path());
  private_directory edit("list.csv", "a,b\n");
  const std::filesystem::path path = edit.path();
  EXPECT_EQ(path.filename(), "list.csv");
  EXPECT_EQ(path.parent_path().parent_path(), tmp.path());
  struct stat st {};
  ASSERT_EQ(::stat(path.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(edit.read(100), "a,b\n");
  // What an editor leaves beside the file goes with it.
  write_file((path.parent_path() / ".list.csv.swp").string(), "swap");
  edit.remove();
  EXPECT_EQ(entries(tmp.path()), std::set<std::string>{});
}

// The directory renamed and another put under its name: the read is still of the one made, and
// the removal takes nothing of the other.
TEST(private_directory, renaming_the_directory_changes_nothing) {
  const scratch_dir tmp;
  const tmpdir_is where(tmp.path());
  std::optional<private_directory> edit;
  edit.emplace("list.csv", "ours\n");
  const std::filesystem::path made = std::filesystem::path(edit->path()).parent_path();
  const std::string aside = tmp / "aside";
  ASSERT_EQ(::rename(made.c_str(), aside.c_str()), 0);
  ASSERT_EQ(::mkdir(made.c_str(), 0700), 0);
  write_file((made / "list.csv").string(), "theirs\n");
  EXPECT_EQ(edit->read(100), "ours\n");
  edit.reset();
  EXPECT_EQ(entries(aside), std::set<std::string>{});
  EXPECT_EQ(read_file((made / "list.csv").string()), "theirs\n");
}

// Kept, it stays whole; the read stops one byte past its bound.
TEST(private_directory, a_kept_edit_stays_and_a_read_is_bounded) {
  const scratch_dir tmp;
  const tmpdir_is where(tmp.path());
  std::string path;
  {
    private_directory edit("list.csv", "0123456789");
    EXPECT_EQ(edit.read(4), "01234");
    edit.keep();
    path = edit.path();
  }
  EXPECT_EQ(read_file(path), "0123456789");
}

}  // namespace
}  // namespace quintavo
