// SPDX-License-Identifier: GPL-3.0-or-later
// The real editor meeting real failures of the system under it: a full disk, a read-only
// disk, permissions root cannot pass, no file handles left, the run directory taken away.
// Each ends the editor with its error number and report line, the old record whole and the
// terminal as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "support/editor_pty.h"
#include "support/immutable_flag.h"
#include "support/other_user.h"
#include "support/printable.h"
#include "support/run_files.h"

namespace quintavo::reliability {
namespace {

bool running_as_root() { return ::geteuid() == 0; }

// A small tmpfs of the test's own, so that its disk really fills and really turns read-only.
class small_tmpfs {
 public:
  explicit small_tmpfs(const fs::path& where) : where_(where) {
    fs::create_directory(where_);
    mounted_ = ::mount("tmpfs", where_.c_str(), "tmpfs", 0, "size=256k,mode=0755") == 0;
    error_ = errno;
  }
  ~small_tmpfs() {
    if (mounted_ && ::umount(where_.c_str()) != 0) ::umount2(where_.c_str(), MNT_DETACH);
  }
  small_tmpfs(const small_tmpfs&) = delete;
  small_tmpfs& operator=(const small_tmpfs&) = delete;

  bool mounted() const { return mounted_; }
  std::string error() const { return std::strerror(error_); }
  bool make_read_only() {
    return ::mount("tmpfs", where_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=256k") == 0;
  }

 private:
  fs::path where_;
  bool mounted_ = false;
  int error_ = 0;
};

// Writes a file until the file system refuses with ENOSPC; false when it refuses otherwise.
bool fill_disk(const fs::path& filler) {
  const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  const std::string block(4096, 'F');
  int err = 0;
  for (;;) {
    const ssize_t put = ::write(fd, block.data(), block.size());
    if (put < 0) {
      err = errno;
      break;
    }
  }
  ::close(fd);
  return err == ENOSPC;
}

using testing_support::immutable_flag;

constexpr std::string_view program = "TOOL.EXE";
constexpr std::string_view record = "TOOL.QTV";
// At most the 20 characters that the comment preview shows.
constexpr std::string_view stored_comment = "kept-in-the-record";
const std::string stored_bytes = "4\r\n" + std::string(stored_comment) + "\r\n";
// A word of the level field's message: ncurses skips blanks over blanks, so no spaces.
constexpr std::string_view level_message_word = "needed";
// A new level, a new comment, and Enter at the prompt: the save.
constexpr std::string_view edit_keys = "7\rnew comment\r\r";

class editor_fault : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = make_scratch_directory("fault");
    start_ = root_ / "start";
    fs::create_directory(start_);
    fs::permissions(start_, fs::perms(0755));
  }
  void TearDown() override {
    editor_.reset();
    immutable_.clear();
    disk_.reset();
    remove_scratch(root_);
  }

  // A run directory holding the program and its stored record.
  fs::path make_run_directory(const fs::path& run) {
    fs::create_directories(run);
    write_bytes(run / program, "MZ");
    write_bytes(run / record, stored_bytes);
    return run;
  }

  editor_pty& start_editor(const fs::path& run, launch_options options = {}) {
    options.run_directory = run.string();
    options.start_directory = start_.string();
    editor_ = std::make_unique<editor_pty>(options);
    return *editor_;
  }

  // Waits for the first file, checks whether its stored record was shown, and confirms a
  // new level and comment for it.
  void edit_first_file(bool record_shown) {
    ASSERT_TRUE(editor_->wait_for("Filename")) << "the editor did not show its first file:\n"
                                               << printable(editor_->output());
    // The level field's message in row 22 comes after the comment preview in row 6.
    ASSERT_TRUE(editor_->wait_for(level_message_word)) << printable(editor_->output());
    EXPECT_EQ(editor_->output().find(stored_comment) != std::string::npos, record_shown)
        << (record_shown ? "the stored record was not shown"
                         : "a record that could not be opened was shown");
    editor_->type(edit_keys);
  }

  // The editor ended with `number`, its report line naming the record (and why, in brackets),
  // the terminal restored.
  void expect_fatal_error(int number) {
    const std::optional<int> status = editor_->wait();
    ASSERT_TRUE(status) << "the editor did not end; it showed:\n" << printable(editor_->output());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == number)
        << describe_status(*status) << ", expected exit " << number << "; output:\n"
        << printable(editor_->output());
    char digits[8];
    std::snprintf(digits, sizeof digits, "%03d", number);
    const std::string line = report_line(editor_->output());
    RecordProperty("report_line", line);
    EXPECT_TRUE(
        std::regex_match(line, std::regex("Runtime error " + std::string(digits) + " at .*" +
                                          std::string(record) + "( \\(.*\\))?\\.")))
        << "report line: " << line;
    EXPECT_NE(editor_->output().find(line + "\r"), std::string::npos)
        << "the report line does not end in CR LF";
    EXPECT_EQ(terminal_left_unrestored(*editor_), "");
    EXPECT_EQ(sanitizer_report(editor_->output()), "");
  }

  // The end of a terminal's transcript, its line ends kept.
  static std::string printable(const std::string& raw) {
    const std::string out = testing_support::printable(raw, testing_support::line_ends::kept);
    return out.size() > 4000 ? out.substr(out.size() - 4000) : out;
  }

  fs::path root_;
  fs::path start_;
  std::unique_ptr<editor_pty> editor_;
  std::unique_ptr<small_tmpfs> disk_;
  std::vector<std::unique_ptr<immutable_flag>> immutable_;
};

TEST_F(editor_fault, full_disk_ends_with_101_and_keeps_the_old_record) {
  if (!running_as_root()) GTEST_SKIP() << "mounting a small tmpfs needs root; not run";
  disk_ = std::make_unique<small_tmpfs>(root_ / "disk");
  if (!disk_->mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << disk_->error();
  const fs::path run = make_run_directory(root_ / "disk");
  ASSERT_TRUE(fill_disk(run / "filler.dat"));

  start_editor(run);
  edit_first_file(true);
  expect_fatal_error(101);
  EXPECT_EQ(read_bytes(run / record), stored_bytes);
  EXPECT_EQ(entries(run),
            (std::set<std::string>{std::string(program), std::string(record), "filler.dat"}))
      << "the temporary file was left behind";
}

TEST_F(editor_fault, read_only_disk_loads_the_record_and_ends_the_save_with_150) {
  if (!running_as_root()) GTEST_SKIP() << "mounting a small tmpfs needs root; not run";
  disk_ = std::make_unique<small_tmpfs>(root_ / "disk");
  if (!disk_->mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << disk_->error();
  const fs::path run = make_run_directory(root_ / "disk");
  ASSERT_TRUE(disk_->make_read_only()) << std::strerror(errno);

  start_editor(run);
  edit_first_file(true);
  expect_fatal_error(150);
  EXPECT_EQ(read_bytes(run / record), stored_bytes);
  EXPECT_EQ(entries(run), (std::set<std::string>{std::string(program), std::string(record)}));
}

// Runs the editor as user nobody, from a copy that user can reach, with `run` reachable too.
// Empty when all is set; otherwise why it cannot be.
std::string as_nobody(const fs::path& root, const fs::path& run, launch_options& options) {
  const auto nobody = testing_support::editor_for_nobody(built_editor(), root, run);
  if (!nobody.why_not.empty()) return nobody.why_not;
  options.binary = nobody.binary;
  options.user = nobody.user;
  options.group = nobody.group;
  return {};
}

// Access denied in ways that root cannot pass: the rename refused over an immutable record, and
// a user who may write neither the directory nor the record, or may not even read the record
// (which is then absent), or may write it but not give its owner back the right to read it.
enum class denial {
  immutable_record,
  unprivileged_user,
  unprivileged_user_unreadable_record,
  unprivileged_user_record_its_owner_cannot_read,
};

const char* name_of(denial d) {
  switch (d) {
    case denial::immutable_record: return "immutable_record";
    case denial::unprivileged_user: return "unprivileged_user";
    case denial::unprivileged_user_unreadable_record: return "unprivileged_user_unreadable_record";
    case denial::unprivileged_user_record_its_owner_cannot_read:
      return "unprivileged_user_record_its_owner_cannot_read";
  }
  return "unknown";
}

void PrintTo(denial d, std::ostream* out) { *out << name_of(d); }

class editor_denied : public editor_fault, public ::testing::WithParamInterface<denial> {};

TEST_P(editor_denied, ends_the_save_with_5_and_keeps_the_old_record) {
  if (!running_as_root()) GTEST_SKIP() << "needs root, to show that even root is refused; not run";
  const fs::path run = make_run_directory(root_ / "run");
  fs::permissions(run, fs::perms(0755));
  launch_options options;
  switch (GetParam()) {
    case denial::immutable_record:
      immutable_.push_back(std::make_unique<immutable_flag>(run / record));
      if (!immutable_.back()->set())
        GTEST_SKIP() << "the file system under " << root_
                     << " has no immutable flag: " << std::strerror(errno);
      break;
    case denial::unprivileged_user_record_its_owner_cannot_read:
      // Others may write it; its owner could not read what they saved.
      fs::permissions(run / record, fs::perms(0002));
      if (const std::string why = as_nobody(root_, run, options); !why.empty())
        GTEST_SKIP() << why << "; not run";
      break;
    case denial::unprivileged_user_unreadable_record:
      fs::permissions(run / record, fs::perms(0600));
      [[fallthrough]];
    case denial::unprivileged_user:
      fs::permissions(run / record, fs::perms::others_write, fs::perm_options::remove);
      if (const std::string why = as_nobody(root_, run, options); !why.empty())
        GTEST_SKIP() << why << "; not run";
      break;
  }
  start_editor(run, options);
  edit_first_file(GetParam() == denial::immutable_record ||
                  GetParam() == denial::unprivileged_user);
  expect_fatal_error(5);
  // What failed: the rename over the record, or its rewrite in place (never "creating" a record
  // that exists).
  const std::string failed = GetParam() == denial::immutable_record ? "replacing " : "rewriting ";
  const std::string why = GetParam() == denial::unprivileged_user_record_its_owner_cannot_read
                              ? " (its owner could not read it once saved)"
                              : "";
  EXPECT_EQ(report_line(editor_->output()),
            "Runtime error 005 at " + failed + std::string(record) + why + ".");
  immutable_.clear();
  EXPECT_EQ(read_bytes(run / record), stored_bytes);
  EXPECT_EQ(entries(run), (std::set<std::string>{std::string(program), std::string(record)}))
      << "the temporary file was left behind";
}

INSTANTIATE_TEST_SUITE_P(ways, editor_denied,
                         ::testing::Values(denial::immutable_record, denial::unprivileged_user,
                                           denial::unprivileged_user_unreadable_record,
                                           denial::unprivileged_user_record_its_owner_cannot_read),
                         [](const ::testing::TestParamInfo<denial>& info) {
                           return name_of(info.param);
                         });

// A record that may be written in a directory that may not: no rename can replace it, so it is
// rewritten in place, the same file with the new bytes.
enum class closed_directory { immutable_directory, unprivileged_user_writable_record };

const char* name_of(closed_directory d) {
  return d == closed_directory::immutable_directory ? "immutable_directory"
                                                    : "unprivileged_user_writable_record";
}

void PrintTo(closed_directory d, std::ostream* out) { *out << name_of(d); }

class editor_in_place : public editor_fault,
                        public ::testing::WithParamInterface<closed_directory> {};

TEST_P(editor_in_place, saves_a_writable_record_in_a_closed_directory) {
  if (!running_as_root())
    GTEST_SKIP() << "needs root, to close the directory to the editor; not run";
  const fs::path run = make_run_directory(root_ / "run");
  fs::permissions(run, fs::perms(0755));
  launch_options options;
  if (GetParam() == closed_directory::immutable_directory) {
    immutable_.push_back(std::make_unique<immutable_flag>(run));
    if (!immutable_.back()->set())
      GTEST_SKIP() << "the file system under " << root_
                   << " has no immutable flag: " << std::strerror(errno);
  } else {
    fs::permissions(run / record, fs::perms(0666));
    if (const std::string why = as_nobody(root_, run, options); !why.empty())
      GTEST_SKIP() << why << "; not run";
  }
  struct stat before;
  ASSERT_EQ(::stat((run / record).c_str(), &before), 0);
  start_editor(run, options);
  edit_first_file(true);
  const std::optional<int> status = editor_->wait();
  ASSERT_TRUE(status) << "the editor did not end; it showed:\n" << printable(editor_->output());
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
      << describe_status(*status) << "; output:\n"
      << printable(editor_->output());
  EXPECT_EQ(report_line(editor_->output()), "");
  EXPECT_EQ(terminal_left_unrestored(*editor_), "");
  EXPECT_EQ(sanitizer_report(editor_->output()), "");
  immutable_.clear();
  EXPECT_EQ(read_bytes(run / record), "7\r\nnew comment\r\n");
  struct stat after;
  ASSERT_EQ(::stat((run / record).c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "not the same file";
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(entries(run), (std::set<std::string>{std::string(program), std::string(record)}));
}

INSTANTIATE_TEST_SUITE_P(ways, editor_in_place,
                         ::testing::Values(closed_directory::immutable_directory,
                                           closed_directory::unprivileged_user_writable_record),
                         [](const ::testing::TestParamInfo<closed_directory>& info) {
                           return name_of(info.param);
                         });

// Standard input, output and error, and one descriptor more: enough for the loader and the
// terminal set-up one file at a time, then held by the directory search of the pass, so that
// the record cannot be opened (absent) and the save's create fails (4).
constexpr rlim_t scarce_open_files = 4;

TEST_F(editor_fault, no_file_handles_left_the_record_is_absent_and_the_save_ends_with_4) {
  const fs::path run = make_run_directory(root_ / "run");
  // The sanitizer's vptr check probes an object's memory through a pipe; with no descriptor
  // left it cannot make one and takes every object for a bad one.
  const fs::path suppressions = root_ / "ubsan.supp";
  write_bytes(suppressions, "vptr:*\n");
  launch_options options;
  options.open_files = scarce_open_files;
  options.environment = {"UBSAN_OPTIONS=suppressions=" + suppressions.string(),
                         "ASAN_OPTIONS=detect_leaks=0"};
  start_editor(run, options);
  edit_first_file(false);
  expect_fatal_error(4);
  EXPECT_EQ(read_bytes(run / record), stored_bytes);
  EXPECT_EQ(entries(run), (std::set<std::string>{std::string(program), std::string(record)}));
}

// The run directory removed under the editor, and the same name made again as a new, empty
// directory: the save into the editor's (removed) current directory fails with 3, and nothing
// lands anywhere else.
class editor_run_directory_removed : public editor_fault,
                                     public ::testing::WithParamInterface<bool> {};

TEST_P(editor_run_directory_removed, ends_the_save_with_3_and_damages_nothing_else) {
  const bool made_again = GetParam();
  const fs::path run = make_run_directory(root_ / "run");
  write_bytes(start_ / "keep.txt", "untouched");
  write_bytes(root_ / "beside.txt", "untouched");

  start_editor(run);
  ASSERT_TRUE(editor_->wait_for(level_message_word));
  fs::remove_all(run);
  if (made_again) fs::create_directory(run);
  editor_->type(edit_keys);
  expect_fatal_error(3);

  EXPECT_EQ(entries(start_), std::set<std::string>{"keep.txt"});
  EXPECT_EQ(read_bytes(start_ / "keep.txt"), "untouched");
  EXPECT_EQ(read_bytes(root_ / "beside.txt"), "untouched");
  std::set<std::string> expected_root{"start", "beside.txt"};
  if (made_again) expected_root.insert("run");
  EXPECT_EQ(entries(root_), expected_root);
  if (made_again) {
    EXPECT_EQ(entries(run), std::set<std::string>{}) << "the save landed in the new directory";
  }
}

INSTANTIATE_TEST_SUITE_P(ways, editor_run_directory_removed, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "and_made_again" : "for_good";
                         });

}  // namespace
}  // namespace quintavo::reliability
