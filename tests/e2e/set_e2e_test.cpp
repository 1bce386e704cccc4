// SPDX-License-Identifier: GPL-3.0-or-later
// One record from a script through the real binary: what it writes, every bad usage that
// writes nothing, and failures of the disk under it.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/held_call.h"
#include "support/other_user.h"
#include "support/scratch_root.h"
#include "support/script_run.h"

namespace quintavo::e2e {
namespace {

namespace fs = std::filesystem;

// Gives one program or many a new level and comment through the binary, then checks the record
// bytes, the exit status, the exact messages and that the rest of the directory is as it was. The
// later tests change owners, modes, links and the file system under the records to reach each way
// a save can go or fail.
class set_e2e : public scratch_run_root<> {
 protected:
  void SetUp() override { make_scratch_root("qset", false); }
  void TearDown() override {
    // Unmounted before the directory is removed: by then the tmpfs may be read-only, and its files
    // could not be deleted. Detaching works even while something still has it open.
    if (mounted_) ::umount2(run_.c_str(), MNT_DETACH);
    remove_scratch_root();
  }
  // Menu.Qtv belongs to menu.com although the case differs, and BAD.QTV has a level line that is
  // no number. CHESS.EXE is the program without a record.
  void fill() {
    write("BACKUP.EXE", "MZ");
    write("BACKUP.QTV", "4\r\nold comment\r\n");
    write("menu.com", "MZ");
    write("Menu.Qtv", "2\r\nshared\r\n");
    write("CHESS.EXE", "MZ");
    write("BAD.BAT", "@echo");
    write("BAD.QTV", "x7\r\nlost\r\n");
    hide_records(run_);  // as a save leaves them
  }
  // Runs --set with the given arguments. The environment is built here and replaces whatever
  // options.environment held, so extra variables have to come in through the second parameter.
  script_result set(const std::vector<std::string>& arguments,
                    std::vector<std::string> environment = {}, script_options options = {}) {
    environment.push_back("OTHERRUN=" + run_.string());
    environment.push_back("LANG=C.UTF-8");
    std::vector<std::string> all = {"--set"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    options.environment = environment;
    return run_quintavo(all, options);
  }
  // Options that run a copy of the editor as nobody; empty `why_not` when that can be done.
  script_options as_nobody(std::string& why_not) {
    ::chmod(root_.c_str(), 0755);
    // Nobody must be able to enter root_, which the mode set above allows. The caller has to look
    // at why_not before using the options, as they are returned in either case.
    const auto nobody = testing_support::editor_for_nobody(QUINTAVO_BINARY, root_, root_);
    why_not = nobody.why_not;
    script_options options;
    run_as(options, nobody);
    options.directory = root_.string();
    return options;
  }

  // The program files in the walk's order: the .EXE, .COM and .BAT passes, each in the
  // directory's own order, upper-cased.
  std::vector<std::string> walk_order() {
    // The order within one extension is whatever the directory yields, which differs between file
    // systems. Tests therefore compute the expected order here and do not write it down.
    std::vector<std::string> names;
    for (const char* extension : {".EXE", ".COM", ".BAT"}) {
      DIR* dir = ::opendir(run_.c_str());
      while (const dirent* e = ::readdir(dir)) {
        std::string name = e->d_name;
        // The cast matters for names with bytes above 127: toupper is undefined for a negative
        // value, which a plain char may hold.
        for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (name.ends_with(extension)) names.push_back(name);
      }
      ::closedir(dir);
    }
    return names;
  }

  bool mounted_ = false;
};

TEST_F(set_e2e, saves_exactly_what_confirming_in_the_editor_saves_hidden_and_silently) {
  struct case_ {
    std::vector<std::string> arguments;
    std::string file;  // the record on disk afterwards
    std::string bytes;
  };
  // The level is stored as a number, so "05" is written as 5. The comment becomes one byte a
  // character: ó is A2, the shade B0, the no-break space FF and ÿ 98. Sixty characters is the
  // longest comment taken, and -- lets one begin with a dash.
  const std::vector<case_> cases = {
      {{"CHESS.EXE", "3", "new one"}, "CHESS.QTV", "3\r\nnew one\r\n"},
      {{"chess.exe", "0", ""}, "CHESS.QTV", "0\r\n\r\n"},
      {{"BACKUP.EXE", "7"}, "BACKUP.QTV", "7\r\nold comment\r\n"},  // the stored comment stays
      {{"backup.EXE", "10", "B\u00f3r \u2591\u00a0\u00ff"},
       "BACKUP.QTV",
       "10\r\nB\xa2r \xb0\xff\x98\r\n"},
      {{"MENU.COM", "05", "x"}, "Menu.Qtv", "5\r\nx\r\n"},  // the record found ignoring case, kept
      {{"--", "CHESS.EXE", "1", "-starts with a dash"},
       "CHESS.QTV",
       "1\r\n-starts with a dash\r\n"},
      {{"BAD.BAT", "2", "repaired"}, "BAD.QTV", "2\r\nrepaired\r\n"},  // a comment given: not read
      {{"CHESS.EXE", "9", std::string(60, 'c')},
       "CHESS.QTV",
       "9\r\n" + std::string(60, 'c') + "\r\n"},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.arguments[0] + " " + c.arguments[1]);
    // Each case gets a new directory, since several of them write the same record and start from
    // its original contents.
    fs::remove_all(run_);
    fs::create_directory(run_);
    fill();
    auto before = snapshot(run_);
    const auto result = set(c.arguments);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(read(c.file), c.bytes);
    auto after = snapshot(run_);
    // Nothing else changed, appeared or went.
    before.erase(c.file);
    after.erase(c.file);
    EXPECT_EQ(after, before);
    std::string attribute(16, '\0');
    const ssize_t n =
        ::getxattr((run_ / c.file).c_str(), "user.DOSATTRIB", attribute.data(), attribute.size());
    // A file system without extended attributes answers ENOTSUP, and the mark is then not checked.
    // Any other error fails the test.
    if (n >= 0 || errno != ENOTSUP) {
      ASSERT_GE(n, 0) << std::strerror(errno);
      attribute.resize(static_cast<std::size_t>(n));
      // The length of 4 is deliberate: the stored value is the three characters 0x2 and a
      // terminating zero byte.
      EXPECT_EQ(attribute, std::string("0x2", 4));
    }
  }
}

// Without a comment the stored one is kept, and here there is none to keep, so the comment line is
// written empty.
TEST_F(set_e2e, a_program_without_a_record_and_without_a_comment_gets_an_empty_one) {
  fill();
  const auto result = set({"chess.exe", "6"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(read("CHESS.QTV"), "6\r\n\r\n");
}

TEST_F(set_e2e, bad_usage_names_what_is_wrong_in_one_line_exits_2_and_writes_nothing) {
  fill();
  write("NOTES.TXT", "text");
  struct case_ {
    std::vector<std::string> arguments;
    std::string named;  // a part of the message
  };
  // Each case is matched on a part of its message. The levels include forms a loose number parser
  // might take, such as +5, 5.0, $A and one too long for an integer. -1 must be read as a level
  // with or without -- before it, not as an unknown option.
  const std::vector<case_> cases = {
      {{"NOPE.EXE", "3"}, "no program file NOPE.EXE"},
      {{"NOTES.TXT", "3"}, "no program file NOTES.TXT"},
      {{"BACKUP.QTV", "3"}, "no program file BACKUP.QTV"},
      {{"BACKUP", "3"}, "no program file BACKUP"},
      {{"../run/BACKUP.EXE", "3"},
       "without a directory (-C or OTHERRUN names the run directory): ../run/BACKUP.EXE"},
      {{"CHESS.EXE", "11"}, "the level \"11\""},
      {{"CHESS.EXE", "+5"}, "the level \"+5\""},
      {{"CHESS.EXE", ""}, "the level \"\""},
      {{"CHESS.EXE", "5.0"}, "the level \"5.0\""},
      {{"CHESS.EXE", "$A"}, "the level \"$A\""},
      {{"--", "CHESS.EXE", "-1"}, "the level \"-1\""},
      {{"CHESS.EXE", "-1"}, "the level \"-1\" is not a whole number from 0 to 10"},
      {{"CHESS.EXE", "-10", "c"}, "the level \"-10\""},
      {{"CHESS.EXE", "99999999999999999999"}, "the level"},
      {{"CHESS.EXE", "3", std::string(61, 'c')}, "61 characters"},
      {{"CHESS.EXE", "3", "tab\there"}, "control character (U+0009)"},
      {{"CHESS.EXE", "3", "bell\x07"}, "control character (U+0007)"},
      {{"CHESS.EXE", "3", "c1\u0085"}, "control character (U+0085)"},
      {{"CHESS.EXE", "3", "house\u2302"}, "U+2302"},  // the glyph of 127 is no typed character
      {{"CHESS.EXE", "3", "\u263a"},
       "the comment holds U+263A at character 1, the glyph of control character 1; control "
       "characters are refused in a comment"},
      {{"CHESS.EXE", "3", "euro \u20ac"}, "U+20AC"},
      {{"CHESS.EXE", "3", "bad \xff utf-8"}, "not valid UTF-8"},
      {{"CHESS.EXE"}, "--set takes PROGRAM LEVEL"},
      {{"CHESS.EXE", "1", "a", "b"}, "--set takes PROGRAM LEVEL"},
      {{"CHESS.EXE", "1", "--list"}, "do not go together"},
  };
  const auto before = snapshot(run_);
  for (const case_& c : cases) {
    std::string shown;
    for (const auto& a : c.arguments) shown += "[" + a + "] ";
    SCOPED_TRACE(shown);
    const auto result = set(c.arguments);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find(c.named), std::string::npos) << result.err;
    // Exactly one newline means the whole complaint is one line, even when the argument it quotes
    // is odd.
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    // The refused arguments contain a tab, a bell and a broken UTF-8 byte. None of them may reach
    // the terminal raw through the message.
    EXPECT_EQ(control_bytes(result.err), std::vector<std::size_t>{}) << result.err;
    EXPECT_EQ(snapshot(run_), before);
  }
}

TEST_F(set_e2e, a_stored_record_that_cannot_be_read_for_its_comment_is_left_whole_with_its_number) {
  fill();
  const auto before = snapshot(run_);
  // "x7" is no level, so the comment after it cannot be taken over. The lower-case argument is
  // reported as BAD.BAT, and the message says what would help: giving a comment.
  const auto result = set({"bad.bat", "5"});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err,
            "quintavo: BAD.BAT: BAD.QTV: fails to load: error 106 (the level line is not a "
            "number); give it a comment\n"
            "quintavo: nothing written: 1 record refused\n");
  EXPECT_EQ(snapshot(run_), before);
}

// Without a comment the stored one is kept, so a record that is there but cannot be read is
// refused with its number rather than taken for none; with a comment it is not read.
TEST_F(set_e2e, without_a_comment_a_record_that_cannot_be_read_is_refused_and_left_as_it_was) {
  if (::geteuid() != 0) GTEST_SKIP() << "switching users needs root; not run";
  fill();
  write("WRITE.EXE", "MZ");
  write("WRITE.QTV", "4\r\nkept\r\n");
  ::chmod((run_ / "WRITE.QTV").c_str(), 0622);  // others may write it, not read it
  write("DIR.EXE", "MZ");
  fs::create_directory(run_ / "DIR.QTV");
  // The file inside shows later that the directory in the record's place was neither emptied nor
  // replaced.
  write("DIR.QTV/inside", "x");
  write("FIFO.EXE", "MZ");
  ASSERT_EQ(::mkfifo((run_ / "FIFO.QTV").c_str(), 0644), 0);
  write("LINK.EXE", "MZ");
  // The target does not exist, so opening the record would fail as if there were none. The test
  // wants it told apart from a program that simply has no record.
  fs::create_symlink("NOWHERE", run_ / "LINK.QTV");
  ::chmod(run_.c_str(), 0755);
  std::string why_not;
  const script_options nobody = as_nobody(why_not);
  struct case_ {
    std::vector<std::string> arguments;
    bool as_nobody;
    int status;
    std::string err;
    std::optional<std::string> write_bytes;  // WRITE.QTV afterwards
    std::string out = {};
  };
  // Builds the two lines expected for a single refusal. The last four characters, .QTV, are cut
  // off and .EXE put on, so WRITE.QTV is reported under WRITE.EXE.
  const auto refused = [&](const std::string& record, const std::string& words) {
    return "quintavo: " + record.substr(0, record.size() - 4) + ".EXE: " + record + ": " + words +
           "\nquintavo: nothing written: 1 record refused\n";
  };
  const std::string not_put_back =
      "cannot be read: error 005 (access denied); rewritten in place, it could not be put back if "
      "the write failed";
  // The run directory is 0755 and not nobody's, so nobody cannot create a file beside the record
  // and has to rewrite it in place. That is why WRITE.QTV is refused even with a comment, where
  // its old text is not needed for the new one.
  const std::vector<case_> cases = {
      {{"WRITE.EXE", "9"},
       true,
       2,
       refused("WRITE.QTV", "cannot be read: error 005 (access denied); give it a comment"),
       "4\r\nkept\r\n"},
      {{"DIR.EXE", "9"},
       false,
       2,
       refused("DIR.QTV", "not a regular file (a directory)"),
       "4\r\nkept\r\n"},
      {{"FIFO.EXE", "9"},
       false,
       2,
       refused("FIFO.QTV", "not a regular file (a pipe)"),
       "4\r\nkept\r\n"},
      {{"LINK.EXE", "9"},
       false,
       2,
       refused("LINK.QTV", "not a regular file (a symbolic link to nothing); give it a comment"),
       "4\r\nkept\r\n"},
      // A directory or a pipe is no record, whatever the change gives.
      {{"DIR.EXE", "9", "new"},
       false,
       2,
       refused("DIR.QTV", "not a regular file (a directory)"),
       "4\r\nkept\r\n"},
      {{"FIFO.EXE", "9", "new"},
       false,
       2,
       refused("FIFO.QTV", "not a regular file (a pipe)"),
       "4\r\nkept\r\n"},
      // With a comment nothing needs reading, but a record rewritten in place must be read
      // whole, so that a failed write can put its old bytes back: refused, with --diff too.
      {{"WRITE.EXE", "9", "new"}, true, 2, refused("WRITE.QTV", not_put_back), "4\r\nkept\r\n"},
      {{"--diff", "WRITE.EXE", "8", "newer"},
       true,
       2,
       refused("WRITE.QTV", not_put_back),
       "4\r\nkept\r\n"},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    // Only the cases run as nobody are left out when the switch is impossible. The others still
    // run, and the skip at the end of the test reports the gap.
    if (c.as_nobody && !why_not.empty()) {
      std::cerr << "not run as nobody: " << why_not << "\n";
      continue;
    }
    // Maps each name to its inode. Comparing the maps catches an entry swapped for a new file of
    // the same name, which a list of names would miss.
    std::map<std::string, std::string> before;
    for (const auto& e : fs::directory_iterator(run_)) {
      // lstat looks at the entry itself, so LINK.QTV counts as the link it is, although it points
      // to nothing.
      struct stat st {};
      ::lstat(e.path().c_str(), &st);
      before[e.path().filename().string()] = std::to_string(st.st_ino);
    }
    const auto result = set(c.arguments, {}, c.as_nobody ? nobody : script_options{});
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(read("WRITE.QTV"), c.write_bytes);
    EXPECT_EQ(read("DIR.QTV/inside"), "x");
    EXPECT_EQ(fs::read_symlink(run_ / "LINK.QTV"), "NOWHERE");
    EXPECT_TRUE(fs::is_fifo(run_ / "FIFO.QTV"));
    std::map<std::string, std::string> after;
    for (const auto& e : fs::directory_iterator(run_)) {
      struct stat st {};
      ::lstat(e.path().c_str(), &st);
      after[e.path().filename().string()] = std::to_string(st.st_ino);
    }
    EXPECT_EQ(after, before) << "an entry appeared, went or was replaced";
  }
  if (!why_not.empty()) GTEST_SKIP() << why_not << "; the cases as nobody were not run";
}

TEST_F(set_e2e, a_run_directory_that_can_be_entered_but_not_read_is_error_5) {
  if (::geteuid() != 0) GTEST_SKIP() << "switching users needs root; not run";
  fill();
  std::string why_not;
  const script_options nobody = as_nobody(why_not);
  if (!why_not.empty()) GTEST_SKIP() << why_not << "; not run";
  ::chmod(run_.c_str(), 0711);
  // Mode 0711 lets nobody open a file whose name is known but not list the directory. The editor
  // finds programs by listing, so both runs stop there with status 5.
  const auto before = snapshot(run_);
  for (const std::vector<std::string>& arguments :
       std::vector<std::vector<std::string>>{{"BACKUP.EXE", "7"}, {"BACKUP.EXE", "7", "c"}}) {
    SCOPED_TRACE(::testing::PrintToString(arguments));
    const auto result = set(arguments, {}, nobody);
    EXPECT_EQ(result.status, 5);
    EXPECT_EQ(result.err,
              "quintavo: Runtime error 005 at reading directory " + run_.string() + "\n");
    EXPECT_EQ(snapshot(run_), before);
  }
}

TEST_F(set_e2e, a_missing_run_directory_is_its_number) {
  // set() builds OTHERRUN from run_ when it is called, so pointing run_ at a path that does not
  // exist is enough.
  run_ = root_ / "missing";
  const auto result = set({"A.EXE", "1"});
  EXPECT_EQ(result.status, 3);
  EXPECT_EQ(result.err,
            "quintavo: Runtime error 003 at changing to directory " + run_.string() + "\n");
  EXPECT_FALSE(fs::exists(run_));
}

// A full disk and a read-only one, on a small tmpfs of the test's own.
TEST_F(set_e2e, a_failed_save_names_the_record_and_the_reason_and_leaves_the_old_record_whole) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root; not run";
  // Mounted over the run directory itself, so the disk that fills up is this 256 KB one and
  // nothing else on the machine runs short.
  if (::mount("tmpfs", run_.c_str(), "tmpfs", 0, "size=256k,mode=0755") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  }
  // Set only once the mount has succeeded, so that TearDown does not try to unmount an ordinary
  // directory.
  mounted_ = true;
  write("TOOL.EXE", "MZ");
  write("tool.qtv", "4\r\nold\r\n");
  {
    const int fd = ::open((run_ / "FILLER").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    const std::string block(4096, 'f');
    // Writes 4096-byte blocks until one fails. The errno checked right after must be ENOSPC, which
    // proves that the disk is full and that no other error ended the loop.
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    ASSERT_EQ(errno, ENOSPC);
    ::close(fd);
  }
  const auto full = snapshot(run_);
  // The new contents need a block and none is free. The save must fail with 101, keep the old
  // record and clear away its temporary file.
  auto result = set({"TOOL.EXE", "7", "a comment long enough to need a block of its own"});
  EXPECT_EQ(result.status, 101);
  EXPECT_EQ(result.err,
            "quintavo: tool.qtv not saved: disk full (Runtime error 101 at writing tool.qtv)\n");
  EXPECT_EQ(read("tool.qtv"), "4\r\nold\r\n");
  EXPECT_EQ(snapshot(run_), full);  // no temporary file left

  // The filler goes while the mount is still writable. With space free again, the second failure
  // can only come from the read-only mount.
  fs::remove(run_ / "FILLER");
  ASSERT_EQ(::mount("tmpfs", run_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=256k"), 0)
      << std::strerror(errno);
  result = set({"TOOL.EXE", "7"});
  EXPECT_EQ(result.status, 150);
  // rfind with position 0 is a test for a prefix. The message is compared up to "at", and the step
  // that failed is left open.
  EXPECT_EQ(result.err.rfind(
                "quintavo: tool.qtv not saved: read-only file system (Runtime error 150 at ", 0),
            0u)
      << result.err;
  EXPECT_EQ(read("tool.qtv"), "4\r\nold\r\n");
}

// Wildcards take every program they match, in the walk's order, and each record once: MENU.EXE
// and MENU.COM share one. --diff says each record that changed, and only what changed.
TEST_F(set_e2e, wildcards_set_every_match_in_the_walks_order_and_diff_says_what_changed) {
  struct case_ {
    std::vector<std::string> arguments;
    std::map<std::string, std::string> lines;  // by program, for those that change
    std::map<std::string, std::string> after;  // records afterwards
  };
  // MENU.EXE and menu.com share Menu.Qtv, so it is reported once, under MENU.EXE, as the .EXE pass
  // comes first. A quote inside a comment is printed as \x22. B* reaches BACKUP.QTV, which already
  // holds the values and gets no line, and BAD.QTV, whose old contents show as unreadable.
  const std::vector<case_> cases = {
      {{"*.EXE", "3"},
       {{"BACKUP.EXE", "BACKUP.EXE BACKUP.QTV: level 4 -> 3"},
        {"CHESS.EXE", "CHESS.EXE CHESS.QTV: level none -> 3, comment none -> \"\""},
        {"MENU.EXE", "MENU.EXE Menu.Qtv: level 2 -> 3"}},
       {{"BACKUP.QTV", "3\r\nold comment\r\n"},
        {"CHESS.QTV", "3\r\n\r\n"},
        {"Menu.Qtv", "3\r\nshared\r\n"}}},
      {{"menu.*", "5", "x \"y\""},
       {{"MENU.EXE", "MENU.EXE Menu.Qtv: level 2 -> 5, comment \"shared\" -> \"x \\x22y\\x22\""}},
       {{"Menu.Qtv", "5\r\nx \"y\"\r\n"}}},
      // BACKUP.QTV holds these already: not written, not said.
      {{"B*", "4", "old comment"},
       {{"BAD.BAT",
         "BAD.BAT BAD.QTV: level unreadable -> 4, comment unreadable -> \"old comment\""}},
       {{"BACKUP.QTV", "4\r\nold comment\r\n"}, {"BAD.QTV", "4\r\nold comment\r\n"}}},
      {{"CHESS.EXE", "1"},
       {{"CHESS.EXE", "CHESS.EXE CHESS.QTV: level none -> 1, comment none -> \"\""}},
       {{"CHESS.QTV", "1\r\n\r\n"}}},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    fs::remove_all(run_);
    fs::create_directory(run_);
    fill();
    write("MENU.EXE", "MZ");
    auto before = snapshot(run_);
    std::vector<std::string> arguments = {"--diff"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const auto result = set(arguments);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    std::string expected;
    // Puts the expected lines in the order the walk finds the programs. Programs without an entry
    // in lines must not be mentioned.
    for (const std::string& program : walk_order()) {
      if (const auto line = c.lines.find(program); line != c.lines.end())
        expected += line->second + "\n";
    }
    EXPECT_EQ(result.out, expected);
    auto after = snapshot(run_);
    for (const auto& [record, bytes] : c.after) {
      EXPECT_EQ(read(record), bytes) << record;
      // True only for the B* case, which lists two records but one changed line. BACKUP.QTV then
      // stays in both snapshots and has to be untouched, inode and times included.
      if (c.lines.size() < c.after.size() && record == "BACKUP.QTV") continue;  // unchanged
      before.erase(record);
      after.erase(record);
    }
    EXPECT_EQ(after, before) << "only the records that changed were written";
  }
}

// A dry run says what the run would change, as --diff does, and writes nothing; the run then
// changes just that, and a second run has nothing left to change.
TEST_F(set_e2e, a_dry_run_says_what_would_change_and_the_same_set_again_writes_nothing) {
  for (const char* format : {"--format=text", "--format=json"}) {
    SCOPED_TRACE(format);
    fs::remove_all(run_);
    fs::create_directory(run_);
    fill();
    write("MENU.EXE", "MZ");
    const auto untouched = snapshot(run_);
    // * takes in all five programs, two of which share a record, so four records change.
    const std::vector<std::string> change = {format, "--", "*", "6", "six"};
    std::vector<std::string> dry = {"-n"};
    dry.insert(dry.end(), change.begin(), change.end());
    // The dry run's output is the standard for the rest: --dry-run with --diff must print the
    // same, and so must the real run.
    const auto would = set(dry);
    EXPECT_EQ(would.status, 0) << would.err;
    EXPECT_EQ(snapshot(run_), untouched);
    std::vector<std::string> dry_diff = {"--dry-run", "--diff"};
    dry_diff.insert(dry_diff.end(), change.begin(), change.end());
    EXPECT_EQ(set(dry_diff).out, would.out);
    EXPECT_EQ(snapshot(run_), untouched);

    std::vector<std::string> real = {"--diff"};
    real.insert(real.end(), change.begin(), change.end());
    const auto did = set(real);
    EXPECT_EQ(did.status, 0) << did.err;
    EXPECT_EQ(did.out, would.out);
    // One line each for BACKUP, CHESS, BAD and the shared Menu record.
    EXPECT_EQ(std::count(did.out.begin(), did.out.end(), '\n'), 4) << did.out;
    if (std::string_view(format) == "--format=json") {
      std::istringstream lines(did.out);
      for (std::string line; std::getline(lines, line);) {
        const nlohmann::json object = nlohmann::json::parse(line);
        EXPECT_EQ(object["after"], nlohmann::json::parse(R"({"level":6,"comment":"six"})"));
        // before is null for CHESS.EXE, which had no record, and for BAD.BAT, whose record could
        // not be read. The others give an object with the old values.
        EXPECT_TRUE(object["before"].is_null() || object["before"].is_object()) << line;
      }
    }
    const auto done = snapshot(run_);
    // Every record now holds level 6 and "six", so the same command finds no difference, prints
    // nothing and writes nothing.
    const auto again = set(real);
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.out, "");
    EXPECT_EQ(snapshot(run_), done) << "same inode and times: nothing written";
  }
}

// A script that branches on what a dry run would change: 1 when something would, 0 when
// nothing would; an error keeps its own status, which wins over 1. Nothing is ever written.
TEST_F(set_e2e, exit_code_with_a_dry_run_says_whether_anything_would_change) {
  fill();
  fs::create_directory(run_ / "DIR.EXE");
  write("DIR.COM", "MZ");
  fs::create_directory(run_ / "DIR.QTV");
  const auto untouched = snapshot(run_);
  struct case_ {
    std::vector<std::string> arguments;  // after --set
    int status;
  };
  // BACKUP.QTV holds level 4 and "old comment", so level 5 is a change and 4 is none, with the
  // comment given or left out. The errors give 2 although --exit-code is there, and without
  // --exit-code a pending change still gives 0.
  const std::vector<case_> cases = {
      {{"-n", "--exit-code", "BACKUP.EXE", "5"}, 1},
      {{"-n", "--exit-code", "BACKUP.EXE", "4", "old comment"}, 0},
      {{"--dry-run", "--exit-code", "BACKUP.EXE", "4"}, 0},
      {{"-n", "--exit-code", "NOPE.EXE", "4"}, 2},
      {{"-n", "--exit-code", "BACKUP.EXE", "11"}, 2},
      {{"-n", "--exit-code", "DIR.COM", "1", "x"}, 2},  // a directory in the record's place
      {{"-n", "BACKUP.EXE", "5"}, 0},                   // without it, today's statuses
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    const auto result = set(c.arguments);
    EXPECT_EQ(result.status, c.status) << result.err;
    EXPECT_EQ(snapshot(run_), untouched);
  }
  script_options options;
  options.environment = {"OTHERRUN=" + run_.string(), "LANG=C.UTF-8"};
  // The same rule for --apply: level 4 is what the record holds and gives 0, while the 6 further
  // down would change it and gives 1.
  options.input = "program,level\nBACKUP.EXE,4\n";
  EXPECT_EQ(run_quintavo({"--apply", "-", "-n", "--exit-code"}, options).status, 0);
  options.input = "program,level\nBACKUP.EXE,6\n";
  EXPECT_EQ(run_quintavo({"--apply", "-", "-n", "--exit-code"}, options).status, 1);
  EXPECT_EQ(snapshot(run_), untouched);
}

// A TERM while --set saves a few thousand records: at most the save under way completes, then
// the run ends by the signal, with no temporary file left.
TEST_F(set_e2e, a_term_stops_the_batch_at_the_save_under_way) {
  // Enough records that the batch is still at work when the signal comes. An assertion below makes
  // sure that it was.
  constexpr int programs = 4000;
  std::vector<fs::path> records;
  for (int i = 0; i < programs; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "P%04d", i);
    write(std::string(name) + ".EXE", "MZ");
    write(std::string(name) + ".QTV", "5\r\nold\r\n");
    records.push_back(run_ / (std::string(name) + ".QTV"));
  }
  hide_records(run_);
  // Counts the records that already begin with the new level, 3. They all start at 5, so the count
  // is the batch's progress. A file that cannot be read counts as not saved.
  const auto saved = [&] {
    int count = 0;
    for (const fs::path& record : records)
      if (read_bytes(record).value_or("").starts_with("3\r\n")) ++count;
    return count;
  };
  // Built before the fork, because putenv keeps the pointer it is given and does not copy the
  // text.
  const std::string directory = "OTHERRUN=" + run_.string();
  // Started by hand and not through the usual helper, because the test needs the process id in
  // order to signal it while it runs.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::putenv(const_cast<char*>(directory.c_str()));
    ::execl(QUINTAVO_BINARY, QUINTAVO_BINARY, "--set", "*.EXE", "3", "new", nullptr);
    ::_exit(127);
  }
  int at_signal = 0;
  // Waits until at least one record is saved, so the signal lands in the middle of the batch and
  // not during the checks before it.
  for (int tries = 0; tries < 2000 && at_signal == 0; ++tries) {
    ::usleep(2000);
    at_signal = saved();
  }
  // Stopped first, so that the records can be counted while the batch stands still. SIGTERM then
  // waits until SIGCONT lets the process go on.
  ASSERT_EQ(::kill(child, SIGSTOP), 0);
  at_signal = saved();
  ASSERT_EQ(::kill(child, SIGTERM), 0);
  ASSERT_EQ(::kill(child, SIGCONT), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_LT(at_signal, programs) << "the batch ended before the signal; nothing to test";
  ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  const int at_end = saved();
  EXPECT_GE(at_end, at_signal);
  // One more than the count is allowed, for a save that was already under way when the process was
  // stopped. Two more would mean that the batch began another after the signal.
  EXPECT_LE(at_end, at_signal + 1) << "saved at the signal: " << at_signal;
  for (const auto& e : fs::directory_iterator(run_))
    EXPECT_FALSE(e.path().filename().string().starts_with(".")) << "a temporary file was left";
}

// An in-place rewrite (a record with another link) that meets an I/O error: a failed write puts
// the old bytes back and says so; after a failed sync no one can tell what the disk holds, and
// the run says "contents unknown", never "not saved".
TEST_F(set_e2e,
       an_io_error_in_an_in_place_rewrite_puts_the_old_bytes_back_or_says_contents_unknown) {
  struct case_ {
    const char* call;
    bool every;  // every such call fails, putting the old bytes back too
    std::string err;
  };
  // The three cases differ in what can still be known. After one failed write the old bytes go
  // back. When every write fails, putting them back fails too. After a failed sync the disk may
  // hold either version, so the message must not claim that the record was not saved.
  const std::vector<case_> cases = {
      {"write", false,
       "quintavo: TOOL.QTV not saved: input/output failure (Runtime error 162 at writing TOOL.QTV (the old "
       "contents put back))\n"},
      {"write", true,
       "quintavo: TOOL.QTV contents unknown: input/output failure (Runtime error 162 at writing "
       "TOOL.QTV (the old contents not put back: contents unknown))\n"},
      {"fsync", false,
       "quintavo: TOOL.QTV contents unknown: input/output failure (Runtime error 162 at syncing TOOL.QTV "
       "(contents unknown))\n"},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(std::string(c.call) + (c.every ? ", every one" : ""));
    fs::remove_all(run_);
    fs::create_directory(run_);
    write("TOOL.EXE", "MZ");
    write("TOOL.QTV", "1\r\nold\r\n");
    hide_records(run_);
    // The second link forces the rewrite in place: replacing the file by another would leave this
    // link with the old contents. It lies outside the run directory, where the editor does not see
    // it.
    ASSERT_EQ(::link((run_ / "TOOL.QTV").c_str(), (root_ / "other-link").c_str()), 0);
    std::vector<std::string> environment = {std::string("QUINTAVO_TEST_EIO=") + c.call};
    if (c.every) environment.emplace_back("QUINTAVO_TEST_EIO_EVERY=1");
    environment = testing_support::with_shim_preloaded(environment);
    const auto result = set({"TOOL.EXE", "7", "new comment"}, environment);
    EXPECT_EQ(result.status, 162) << result.err;
    EXPECT_EQ(result.err, c.err);
    // Only this case promises definite contents. In the other two the record is reported as
    // unknown, so its bytes are not checked.
    if (std::string(c.call) == "write" && !c.every) {
      EXPECT_EQ(read("TOOL.QTV"), "1\r\nold\r\n");
      EXPECT_EQ(read_bytes(root_ / "other-link"), "1\r\nold\r\n") << "the other link";
    }
    // Removed for the next case, whose link() would otherwise fail because the name exists.
    fs::remove(root_ / "other-link");
  }
}

// Before its first write a batch asks, for every record, which way its save would take and
// whether this caller may take it: a batch one record of which could not be saved is refused
// whole, in --check's words with status 2, by its dry run alike; nothing is half applied. A
// saved record is left readable by its owner (old mode | 0600), never wider for the others.
TEST_F(set_e2e, every_save_way_is_tested_for_the_caller_before_the_first_write) {
  if (::geteuid() != 0) GTEST_SKIP() << "switching users needs root; not run";
  std::string why_not;
  const script_options nobody = as_nobody(why_not);
  if (!why_not.empty()) GTEST_SKIP() << why_not << "; not run";
  // Whom TARGET.QTV belongs to: nobody, who runs the editor, or root, who runs the test, or there
  // is no such record.
  enum class owner { caller, other, no_record };
  struct case_ {
    mode_t directory;
    mode_t record;
    owner of;
    const char* refused;  // the words after "TARGET.QTV: ", or none: saved
    mode_t after;         // the mode once saved
    bool holds = false;   // it holds the bytes to write already: nothing to write, no way asked
  };
  const char* not_writable = "cannot be rewritten in place: not writable for you";
  // The caller's own record in a writable directory can be replaced whatever its mode, and 0444
  // becomes 0644 by adding 0600. Another's record, or one in a 0555 directory, is rewritten in
  // place and must be writable itself. Mode 0202 passes that test, yet its owner could not read
  // the result, and nobody may not change the mode.
  const std::vector<case_> cases = {
      {0777, 0000, owner::caller, nullptr, 0600},
      {0777, 0444, owner::caller, nullptr, 0644},
      {0777, 0644, owner::caller, nullptr, 0644},
      {01777, 0000, owner::caller, nullptr, 0600},
      {01777, 0444, owner::caller, nullptr, 0644},
      {01777, 0644, owner::caller, nullptr, 0644},
      {0555, 0000, owner::caller, not_writable, 0},
      {0555, 0444, owner::caller, not_writable, 0},
      {0555, 0644, owner::caller, nullptr, 0644},
      {0777, 0000, owner::other, not_writable, 0},
      {0777, 0444, owner::other, not_writable, 0},
      {0777, 0644, owner::other, not_writable, 0},
      {0777, 0666, owner::other, nullptr, 0666},
      {01777, 0000, owner::other, not_writable, 0},
      {01777, 0644, owner::other, not_writable, 0},
      {01777, 0666, owner::other, nullptr, 0666},
      {0555, 0000, owner::other, not_writable, 0},
      {0555, 0444, owner::other, not_writable, 0},
      {0555, 0666, owner::other, nullptr, 0666},
      {0555, 0444, owner::other, nullptr, 0444, true},
      {0555, 0, owner::no_record, "cannot be created: the directory is not writable for you", 0},
      {01777, 0, owner::no_record, nullptr, 0},
      {0555, 0202, owner::other,
       "its owner could not read it once saved: mode 0202, which only its owner may change", 0},
  };
  const fs::path changes = root_ / "changes.csv";
  // A1 comes before TARGET and can be saved in every case. If the checks were not all made first,
  // A1.QTV would already be changed when TARGET is refused.
  write_bytes(changes, "program,level,comment\nA1.EXE,5,five\nTARGET.EXE,5,five\n");
  ::chmod(changes.c_str(), 0644);
  const std::vector<std::vector<std::string>> runs = {
      {"-n", "--set", "*.EXE", "5", "five"},
      {"--set", "*.EXE", "5", "five"},
      {"-n", "--apply", changes.string()},
      {"--apply", changes.string()},
  };
  for (const case_& c : cases) {
    for (const std::vector<std::string>& run : runs) {
      char shape[64];
      std::snprintf(shape, sizeof shape, "directory %04o, record %04o of %s", c.directory, c.record,
                    c.of == owner::caller  ? "the caller"
                    : c.of == owner::other ? "root"
                                           : "no one (there is none)");
      SCOPED_TRACE(std::string(shape) + ": " + testing::PrintToString(run));
      ::chmod(run_.c_str(), 0755);
      fs::remove_all(run_);
      fs::create_directory(run_);
      write("A1.EXE", "MZ");
      write("A1.QTV", "1\r\none\r\n");
      write("TARGET.EXE", "MZ");
      write("TARGET.QTV", c.holds ? "5\r\nfive\r\n" : "2\r\ntwo\r\n");
      hide_records(run_);
      // The caller's own record, which every shape lets it save.
      ASSERT_EQ(::chown((run_ / "A1.QTV").c_str(), *nobody.user, nobody.group), 0);
      ASSERT_EQ(::chmod((run_ / "A1.QTV").c_str(), 0666), 0);
      if (c.of == owner::caller) {
        ASSERT_EQ(::chown((run_ / "TARGET.QTV").c_str(), *nobody.user, nobody.group), 0);
      }
      if (c.of == owner::no_record) {
        fs::remove(run_ / "TARGET.QTV");
      } else {
        ASSERT_EQ(::chmod((run_ / "TARGET.QTV").c_str(), c.record), 0);
      }
      // The directory's mode is set last, after every file in it has been made and given its
      // owner.
      ASSERT_EQ(::chmod(run_.c_str(), c.directory), 0);
      const auto before = snapshot(run_);
      script_options options = nobody;
      options.environment = {"OTHERRUN=" + run_.string(), "LANG=C.UTF-8"};
      const auto result = run_quintavo(run, options);
      // The dry runs are the ones whose list begins with -n, so that word has to stay first in the
      // table above.
      const bool dry = run[0] == "-n";
      if (c.refused != nullptr) {
        EXPECT_EQ(result.status, 2) << result.err;
        EXPECT_NE(result.err.find("TARGET.QTV: " + std::string(c.refused)), std::string::npos)
            << result.err;
        EXPECT_EQ(result.out, "");
        // The snapshot covers A1.QTV too, so a refusal of TARGET must also have kept the record
        // that could have been saved.
        EXPECT_EQ(snapshot(run_), before) << "half applied";
        continue;
      }
      EXPECT_EQ(result.status, 0) << result.err;
      if (dry) {
        EXPECT_EQ(snapshot(run_), before) << "a dry run wrote";
        continue;
      }
      for (const char* name : {"A1.QTV", "TARGET.QTV"}) {
        EXPECT_EQ(read(name), "5\r\nfive\r\n") << name;
      }
      struct stat st {};
      ASSERT_EQ(::stat((run_ / "TARGET.QTV").c_str(), &st), 0);
      // A new record: 0666 less the umask, with owner read and write.
      if (c.of == owner::no_record) {
        // A new record's mode depends on the umask of the run, so only the owner's read and write
        // bits are checked.
        EXPECT_EQ(st.st_mode & 0600, 0600u);
      } else {
        EXPECT_EQ(st.st_mode & 07777, c.after);
      }
    }
  }
  ::chmod(run_.c_str(), 0755);
}

// The access test of a record rewritten in place asks the kernel, which sees ACLs, also where
// the C library has no faccessat2: root's record that an ACL lets nobody write, in a directory
// nobody may not write, is saved in place by nobody, the dry run alike.
TEST_F(set_e2e, a_record_an_acl_lets_the_caller_write_is_saved_in_place_without_faccessat2) {
  if (::geteuid() != 0) GTEST_SKIP() << "switching users needs root; not run";
  std::string why_not;
  const script_options nobody = as_nobody(why_not);
  if (!why_not.empty()) GTEST_SKIP() << why_not << "; not run";
  write("TARGET.EXE", "MZ");
  write("TARGET.QTV", "2\r\ntwo\r\n");
  hide_records(run_);
  // By mode alone nobody may only read this record. The ACL entry added next is what lets nobody
  // write it, so a test that looked at the mode bits would refuse the save.
  ASSERT_EQ(::chmod((run_ / "TARGET.QTV").c_str(), 0644), 0);
  const std::string acl = "setfacl -m u:nobody:rw '" + (run_ / "TARGET.QTV").string() + "'";
  if (std::system((acl + " 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "no ACLs where the records are; not run";
  // With no write permission on the directory a replacement file cannot be made, which leaves
  // rewriting in place as the only way.
  ASSERT_EQ(::chmod(run_.c_str(), 0555), 0);
  script_options options = nobody;
  options.environment = testing_support::with_shim_preloaded(
      {"OTHERRUN=" + run_.string(), "LANG=C.UTF-8", "QUINTAVO_TEST_NO_FACCESSAT2=1"});
  // The dry run goes first and must leave the old bytes, so that the real run still has something
  // to change.
  for (const bool dry : {true, false}) {
    SCOPED_TRACE(dry ? "dry run" : "run");
    std::vector<std::string> set = {"--set", "TARGET.EXE", "5", "five"};
    if (dry) set.insert(set.begin(), "-n");
    const auto result = run_quintavo(set, options);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(read("TARGET.QTV"), dry ? "2\r\ntwo\r\n" : "5\r\nfive\r\n");
  }
  ::chmod(run_.c_str(), 0755);
}

// A record that would be rewritten in place but whose old bytes could not be read whole to put
// back after a failed write (longer than a reader reads, or write-only for the caller) is
// refused before the first write, by the dry run alike: nothing is written, status 2.
TEST_F(set_e2e,
       a_rewrite_in_place_with_no_old_bytes_to_put_back_is_refused_before_the_first_write) {
  // 5005 bytes with the line ends, more than the 4096 that are read, so the whole of it could not
  // be restored.
  const std::string long_record = "2\r\n" + std::string(5000, 'x') + "\r\n";
  const std::string beyond =
      "TARGET.QTV: larger than 4096 bytes: only its first 4096 are read; rewritten in place, it "
      "could not be put back if the write failed";
  const std::string unreadable =
      "TARGET.QTV: cannot be read: error 005 (access denied); rewritten in place, it could not be "
      "put back if the write failed";
  enum class shape {
    hard_linked_long,
    trusted_link_to_long,
    write_only_for_nobody,
    trusted_link_to_write_only,
  };
  struct case_ {
    const char* what;
    shape is;
    // A reference to one of the two messages above, which live until the end of the test and so
    // outlast the table.
    const std::string& refused;
  };
  const std::vector<case_> cases = {
      {"a long record with another link", shape::hard_linked_long, beyond},
      {"a trusted link to a long record", shape::trusted_link_to_long, beyond},
      {"a record nobody may write but not read", shape::write_only_for_nobody, unreadable},
      // On a kernel without faccessat2, which the C library needs for a test by descriptor.
      {"root's link to a record nobody may write but not read", shape::trusted_link_to_write_only,
       unreadable},
  };
  const fs::path changes = root_ / "changes.csv";
  write_bytes(changes, "program,level,comment\nA1.EXE,5,five\nTARGET.EXE,5,five\n");
  ::chmod(changes.c_str(), 0644);
  const fs::path shared = root_ / "shared";
  const std::vector<std::vector<std::string>> runs = {
      {"-n", "--set", "*.EXE", "5", "five"},
      {"--set", "*.EXE", "5", "five"},
      {"-n", "--apply", changes.string()},
      {"--apply", changes.string()},
  };
  for (const case_& c : cases) {
    // Left empty for the cases run as the test's own user. The others fill it, or are passed over
    // where switching users is not possible.
    std::optional<script_options> nobody;
    if (c.is == shape::write_only_for_nobody || c.is == shape::trusted_link_to_write_only) {
      if (::geteuid() != 0) continue;  // switching users needs root
      std::string why_not;
      nobody = as_nobody(why_not);
      if (!why_not.empty()) continue;
    }
    for (const std::vector<std::string>& run : runs) {
      SCOPED_TRACE(std::string(c.what) + ": " + testing::PrintToString(run));
      fs::remove_all(run_);
      // The linked files lie outside the run directory and have to be made afresh too, or making
      // the hard link or the directory again would fail.
      fs::remove_all(shared);
      fs::create_directory(run_);
      fs::create_directory(shared);
      write("A1.EXE", "MZ");
      write("A1.QTV", "1\r\none\r\n");
      write("TARGET.EXE", "MZ");
      switch (c.is) {
        case shape::hard_linked_long:
          write("TARGET.QTV", long_record);
          // Both names now refer to one file, and the save has to write into it to keep them
          // together. That needs the old bytes in hand, and they are too many.
          fs::create_hard_link(run_ / "TARGET.QTV", shared / "other-link");
          break;
        case shape::trusted_link_to_long:
          write_bytes(shared / "TARGET.QTV", long_record);
          fs::create_symlink(shared / "TARGET.QTV", run_ / "TARGET.QTV");
          break;
        case shape::write_only_for_nobody:
          write("TARGET.QTV", "2\r\ntwo\r\n");
          ASSERT_EQ(::chmod((run_ / "TARGET.QTV").c_str(), 0622), 0);
          // A1.QTV is given to nobody so that it can be saved. The refusal can then only be
          // TARGET's, and an early write to A1 would be seen.
          ASSERT_EQ(::chown((run_ / "A1.QTV").c_str(), *nobody->user, nobody->group), 0);
          ASSERT_EQ(::chmod(run_.c_str(), 0777), 0);
          break;
        case shape::trusted_link_to_write_only:
          write_bytes(shared / "TARGET.QTV", "2\r\ntwo\r\n");
          ASSERT_EQ(::chmod((shared / "TARGET.QTV").c_str(), 0622), 0);
          // The record's name is a link and its bytes lie in shared. The write-only mode is on the
          // target, which is the file a save would write into.
          fs::create_symlink(shared / "TARGET.QTV", run_ / "TARGET.QTV");
          ASSERT_EQ(::chown((run_ / "A1.QTV").c_str(), *nobody->user, nobody->group), 0);
          ASSERT_EQ(::chmod(run_.c_str(), 0777), 0);
          break;
      }
      hide_records(run_);
      const auto before = snapshot(run_);
      // A second snapshot for the link targets, as a write through a link would leave the run
      // directory itself looking the same.
      const auto before_shared = snapshot(shared);
      script_options options = nobody.value_or(script_options{});
      options.environment = {"OTHERRUN=" + run_.string(), "LANG=C.UTF-8"};
      if (c.is == shape::trusted_link_to_write_only) {
        // Added before the shim is preloaded, because with_shim_preloaded takes the finished list
        // and returns the one to use.
        options.environment.emplace_back("QUINTAVO_TEST_NO_FACCESSAT2=1");
        options.environment = testing_support::with_shim_preloaded(options.environment);
      }
      const auto result = run_quintavo(run, options);
      EXPECT_EQ(result.status, 2) << result.err;
      EXPECT_NE(result.err.find(c.refused), std::string::npos) << result.err;
      EXPECT_EQ(result.out, "");
      EXPECT_EQ(snapshot(run_), before) << "half applied";
      EXPECT_EQ(snapshot(shared), before_shared) << "written through a link";
    }
  }
  ::chmod(run_.c_str(), 0755);
}

// What no save can take is found before the first write, in --check's words, by the real run
// and its dry run alike, and by --set as by --apply: nothing is written, status 2.
TEST_F(set_e2e, a_record_no_save_can_take_is_refused_before_the_first_write) {
  for (const char* name : {"A1.EXE", "B2.EXE", "DIR.EXE", "FIFO.EXE", "LF.EXE", "C3.EXE"})
    write(name, "MZ");
  fs::create_directory(run_ / "DIR.QTV");
  ASSERT_EQ(::mkfifo((run_ / "FIFO.QTV").c_str(), 0644), 0);
  // The level line ends in a bare LF, so the comment cannot be told from it. --set without a
  // comment must refuse this record, while a given comment replaces the lost one.
  write("LF.QTV", "5\nunix line ends\n");
  const std::string dir = "DIR.EXE: DIR.QTV: not a regular file (a directory)\n";
  const std::string fifo = "FIFO.EXE: FIFO.QTV: not a regular file (a pipe)\n";
  const std::string lf =
      "LF.EXE: LF.QTV: the level line ends in LF, not CR LF: the comment after it is lost; give "
      "it a comment\n";
  // --set names its refusals in the walk's order.
  const auto walked = [&](std::vector<std::string> lines) {
    std::vector<std::string> ordered;
    for (const std::string& program : walk_order()) {
      for (const std::string& line : lines) {
        if (line.starts_with(program + ":")) ordered.push_back(line);
      }
    }
    ordered.push_back(lines.back());
    return ordered;
  };
  struct case_ {
    std::vector<std::string> arguments;
    std::optional<std::string> input;
    std::vector<std::string> lines;  // of standard error, each after "quintavo: "
  };
  const std::string rows = "program,level\nA1.EXE,3\nDIR.EXE,3\nLF.EXE,3\nC3.EXE,3\n";
  const std::vector<case_> cases = {
      {{"--set", "*.EXE", "3"},
       {},
       walked({dir, fifo, lf, "nothing written: 3 records refused\n"})},
      {{"--set", "-n", "*.EXE", "3"},
       {},
       walked({dir, fifo, lf, "nothing written: 3 records refused\n"})},
      {{"--set", "--diff", "*.EXE", "3", "given"},
       {},
       walked({dir, fifo, "nothing written: 2 records refused\n"})},
      {{"--set", "LF.EXE", "7"}, {}, {lf, "nothing written: 1 record refused\n"}},
      {{"--apply", "-"}, rows, {"-:3: " + dir, "-:4: " + lf, "nothing written: 2 bad rows\n"}},
      {{"--apply", "-", "--dry-run"},
       rows,
       {"-:3: " + dir, "-:4: " + lf, "nothing written: 2 bad rows\n"}},
  };
  const auto before = snapshot(run_);
  for (const case_& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    script_options options;
    options.input = c.input;
    options.environment = {"OTHERRUN=" + run_.string(), "LANG=C.UTF-8"};
    const auto result = run_quintavo(c.arguments, options);
    std::string expected;
    // Each line brings its own newline, so only the program's prefix is added.
    for (const std::string& line : c.lines) expected += "quintavo: " + line;
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, expected);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(snapshot(run_), before);
  }
}

}  // namespace
}  // namespace quintavo::e2e

namespace quintavo::e2e {
namespace {

// A reader of the diff that goes away (a closed pipe, a full disk) stops a batch of a few
// hundred records as a failed save would: never a kill, never taken for a failed save; the
// records saved are named and whole, no other is begun.
TEST_F(set_e2e, a_failed_write_of_the_output_stops_the_batch_and_names_what_was_saved) {
  // `output` says where standard output goes, and err_start is the fixed part of the message.
  // Which records follow it depends on the timing and the order of the directory, so they are read
  // from the message and not listed here.
  struct case_ {
    std::vector<std::string> arguments;
    script_options output;
    int status;
    std::string err_start;  // then, for a run that writes, "already saved: " and its records
  };
  script_options closed_pipe;
  // The reader takes one line and goes away, as head -1 does. Later writes meet a closed pipe.
  closed_pipe.output_lines = 1;
  script_options full_disk;
  // Writing to /dev/full fails with "No space left on device", a full disk that needs no setting
  // up.
  full_disk.output_file = "/dev/full";
  const std::vector<case_> cases = {
      {{"--diff", "*.EXE", "5", "new"},
       closed_pipe,
       162,
       "quintavo: the output failed: writing the diff: Broken pipe; no record saved after it\n"},
      {{"--diff", "*.EXE", "5", "new"},
       full_disk,
       101,
       "quintavo: the output failed: writing the diff: No space left on device; no record "
       "saved after it\n"},
      {{"-n", "*.EXE", "5", "new"},
       full_disk,
       101,
       "quintavo: the output failed: writing what would change: No space left on device\n"},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments) +
                 (c.output.output_file ? " > file" : " | head -1"));
    fs::remove_all(run_);
    fs::create_directory(run_);
    // None of the 300 programs has a record yet, so any .QTV found afterwards was made by this
    // run.
    for (int i = 0; i < 300; ++i) write("P" + std::to_string(i) + ".EXE", "MZ");
    const auto result = set(c.arguments, {}, c.output);
    // Writing to a closed pipe raises SIGPIPE, which kills a process by default. The run has to
    // end by itself, with its own status and message.
    EXPECT_EQ(result.signal, 0) << "ended by a signal";
    EXPECT_EQ(result.status, c.status) << result.err;
    ASSERT_EQ(result.err.rfind(c.err_start, 0), 0u) << result.err;
    std::set<std::string> named;
    const std::string rest = result.err.substr(c.err_start.size());
    if (c.arguments[0] != "-n") {
      const std::string prefix = "quintavo: already saved: ";
      ASSERT_EQ(rest.rfind(prefix, 0), 0u) << rest;
      ASSERT_TRUE(rest.ends_with("\n")) << rest;
      // Takes the names from between the prefix and the final newline, splits them at the commas
      // and drops the space after each one.
      std::istringstream list(rest.substr(prefix.size(), rest.size() - prefix.size() - 1));
      for (std::string record; std::getline(list, record, ',');)
        named.insert(record.substr(record.starts_with(" ") ? 1 : 0));
      EXPECT_FALSE(named.empty());
      EXPECT_LT(named.size(), 300u) << "the batch went on after the output failed";
    } else {
      EXPECT_EQ(rest, "");
    }
    // Everything that is not a program counts, so a temporary file left behind would make the two
    // sets differ. For the dry run `named` is empty, and so the directory must hold no record at
    // all.
    std::set<std::string> on_disk;
    for (const auto& e : fs::directory_iterator(run_)) {
      const std::string name = e.path().filename().string();
      if (name.ends_with(".EXE")) continue;
      on_disk.insert(name);
      EXPECT_EQ(read(name), "5\r\nnew\r\n") << name;
    }
    EXPECT_EQ(on_disk, named) << "exactly the records named are saved, and no temporary file";
    if (c.output.output_lines) {
      // The line that did get out begins with its program, such as P12.EXE. Cut at the first space
      // and given the other extension it is P12.QTV, which has to be among the records named as
      // saved.
      const std::string line = result.out.substr(0, result.out.find(' '));
      EXPECT_TRUE(named.contains(line.substr(0, line.size() - 4) + ".QTV")) << result.out;
    }
  }
}

}  // namespace
}  // namespace quintavo::e2e

namespace quintavo::e2e {
namespace {

// A record copied without its extended attributes (git, tar, rsync without -X) holds the bytes a
// change asks for but is not hidden: the change gives it the mark alone, its bytes and inode
// kept, says so in --diff, and --check is content; the same change again does nothing.
TEST_F(set_e2e, a_record_that_holds_the_values_but_is_not_hidden_is_given_the_mark_alone) {
  // `diff` is the output expected of the dry run and of the real run alike.
  struct case_ {
    std::vector<std::string> arguments;
    std::optional<std::string> input;
    std::string diff;
  };
  // The same change asked for in three ways: with the comment left out, with it given and JSON
  // output, and as a CSV row. The JSON line has equal before and after, so hidden_only is what
  // tells the reader that something is changed.
  const std::vector<case_> cases = {
      {{"--set", "--diff", "BACKUP.EXE", "4"},
       {},
       "BACKUP.EXE BACKUP.QTV: hidden, level 4 and comment \"old comment\" as they were\n"},
      {{"--set", "--diff", "--format=json", "BACKUP.EXE", "4", "old comment"},
       {},
       R"({"program":"BACKUP.EXE","record":"BACKUP.QTV","before":{"level":4,"comment":"old comment"},"after":{"level":4,"comment":"old comment"},"hidden_only":true})"
       "\n"},
      {{"--apply", "-", "--diff"},
       "program,level,comment\nBACKUP.EXE,4,old comment\n",
       "BACKUP.EXE BACKUP.QTV: hidden, level 4 and comment \"old comment\" as they were\n"},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    fs::remove_all(run_);
    fs::create_directory(run_);
    write("BACKUP.EXE", "MZ");
    write("BACKUP.QTV", "4\r\nold comment\r\n");
    // Asks whether the file system has extended attributes at all. A freshly written record has no
    // such attribute either, but that is a different error and the test goes on.
    if (::getxattr((run_ / "BACKUP.QTV").c_str(), "user.DOSATTRIB", nullptr, 0) < 0 &&
        errno == ENOTSUP) {
      GTEST_SKIP() << "no extended attributes on this file system; not run";
    }
    script_options options;
    options.input = c.input;
    options.environment = {"OTHERRUN=" + run_.string(), "LANG=C.UTF-8"};
    const auto check = [&] { return run_quintavo({"--check"}, options); };
    // Confirms the starting point: write() leaves the record without its mark, and --check
    // complains of nothing else.
    EXPECT_EQ(check().out, "BACKUP.EXE: BACKUP.QTV: not hidden\n");
    struct stat before {};
    ::stat((run_ / "BACKUP.QTV").c_str(), &before);
    const auto dry = [&] {
      std::vector<std::string> arguments = c.arguments;
      arguments.push_back("-n");
      return run_quintavo(arguments, options);
    };
    // The dry run must announce the change and still leave --check complaining, which the next
    // line tests by its status of 1.
    EXPECT_EQ(dry().out, c.diff);
    EXPECT_EQ(check().status, 1) << "a dry run changed it";

    const auto result = run_quintavo(c.arguments, options);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, c.diff);
    EXPECT_EQ(read("BACKUP.QTV"), "4\r\nold comment\r\n");
    struct stat after {};
    ::stat((run_ / "BACKUP.QTV").c_str(), &after);
    // The same inode shows that the file was not replaced, and the same modification time that its
    // bytes were not written again. Setting an extended attribute alters neither.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    const auto checked = check();
    EXPECT_EQ(checked.status, 0) << checked.out;
    EXPECT_EQ(checked.out, "");

    const auto untouched = snapshot(run_);
    // Now that the mark is there, the same command finds both values and mark in place, so it
    // prints nothing, and neither does its dry run.
    const auto again = run_quintavo(c.arguments, options);
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out, "");
    EXPECT_EQ(dry().out, "");
    EXPECT_EQ(snapshot(run_), untouched);
  }
}

}  // namespace
}  // namespace quintavo::e2e
