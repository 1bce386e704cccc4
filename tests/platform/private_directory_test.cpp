// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/private_directory.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/io_error.h"
#include "support/scratch.h"

// In this test program the directory's making and listing can be made to meet what a host
// may: a signal just after mkdtemp, no descriptor left to open it (EMFILE), a mode
// that cannot be set (EIO), a listing that cannot be opened (ENOMEM).
namespace {
volatile std::sig_atomic_t signal_after_mkdtemp = 0;
volatile std::sig_atomic_t signal_in_fdopendir = 0;
bool fail_open = false;
bool fail_fchmod = false;
bool fail_fdopendir = false;
}  // namespace

extern "C" char* mkdtemp(char* pattern) {
  static const auto real = reinterpret_cast<char* (*)(char*)>(::dlsym(RTLD_NEXT, "mkdtemp"));
  char* made = real(pattern);
  if (made != nullptr && signal_after_mkdtemp != 0) ::raise(signal_after_mkdtemp);
  return made;
}

// One open only: the next one after the flag is set.
extern "C" int open(const char* path, int flags, ...) {
  static const auto real =
      reinterpret_cast<int (*)(const char*, int, ...)>(::dlsym(RTLD_NEXT, "open"));
  if (fail_open) {
    fail_open = false;
    errno = EMFILE;
    return -1;
  }
  if ((flags & (O_CREAT | O_TMPFILE)) == 0) return real(path, flags);
  va_list more;
  va_start(more, flags);
  const auto mode = va_arg(more, mode_t);  // NOLINT(clang-analyzer-valist.Uninitialized)
  va_end(more);
  return real(path, flags, mode);
}

extern "C" int fchmod(int fd, mode_t mode) {
  static const auto real = reinterpret_cast<int (*)(int, mode_t)>(::dlsym(RTLD_NEXT, "fchmod"));
  if (fail_fchmod) {
    errno = EIO;
    return -1;
  }
  return real(fd, mode);
}

extern "C" DIR* fdopendir(int fd) {
  static const auto real = reinterpret_cast<DIR* (*)(int)>(::dlsym(RTLD_NEXT, "fdopendir"));
  if (signal_in_fdopendir != 0) ::raise(signal_in_fdopendir);
  if (fail_fdopendir) {
    errno = ENOMEM;
    return nullptr;
  }
  return real(fd);
}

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

// Given in pieces, the file holds them one after another, empty ones and all.
TEST(private_directory, pieces_are_written_one_after_another) {
  const scratch_dir tmp;
  const tmpdir_is where(tmp.path());
  const std::vector<std::string> pieces = {"program,level\n", "", "A.EXE,1\n", "B.EXE,2\n"};
  const private_directory edit("list.csv", pieces);
  EXPECT_EQ(edit.read(100), "program,level\nA.EXE,1\nB.EXE,2\n");
  EXPECT_EQ(read_file(edit.path()), "program,level\nA.EXE,1\nB.EXE,2\n");
}

// The descriptors this process holds.
std::set<std::string> open_descriptors() { return entries("/proc/self/fd"); }

// A listing that cannot be opened costs no descriptor, and the file is still removed by its name
// with its directory.
TEST(private_directory, a_listing_that_cannot_be_opened_leaks_nothing_and_removes_the_file) {
  const scratch_dir tmp;
  const tmpdir_is where(tmp.path());
  const std::set<std::string> before = open_descriptors();
  {
    private_directory edit("list.csv", "a,b\n");
    fail_fdopendir = true;
    edit.remove();
    fail_fdopendir = false;
  }
  EXPECT_EQ(open_descriptors(), before);
  EXPECT_EQ(entries(tmp.path()), std::set<std::string>{});
}

// A directory made that then cannot be opened or given its mode is not left behind empty.
TEST(private_directory, a_directory_that_cannot_be_opened_or_made_private_is_removed) {
  for (bool* fault : {&fail_open, &fail_fchmod}) {
    SCOPED_TRACE(fault == &fail_fchmod ? "fchmod" : "open");
    const scratch_dir tmp;
    const tmpdir_is where(tmp.path());
    *fault = true;
    EXPECT_THROW(private_directory("list.csv", "a,b\n"), io_error);
    *fault = false;
    EXPECT_EQ(entries(tmp.path()), std::set<std::string>{});
  }
}

// A fatal signal that comes as soon as the directory is made, or while it is being removed,
// leaves nothing behind: no directory empty, none half removed.
TEST(private_directory, a_fatal_signal_as_the_directory_is_made_or_removed_leaves_nothing) {
  for (const bool making : {true, false}) {
    for (const int number : {SIGUSR1, SIGQUIT, SIGALRM}) {
      SCOPED_TRACE(std::string(making ? "made, " : "removed, ") + sigabbrev_np(number));
      const scratch_dir tmp;
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        ::setenv("TMPDIR", tmp.path().c_str(), 1);
        if (making) signal_after_mkdtemp = number;
        try {
          private_directory edit("list.csv", "a,b\n");
          signal_in_fdopendir = number;
          edit.remove();
        } catch (...) {
          ::_exit(2);
        }
        ::_exit(3);  // the signal never came
      }
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == number) << "status " << status;
      EXPECT_EQ(entries(tmp.path()), std::set<std::string>{});
    }
  }
}

}  // namespace
}  // namespace quintavo
