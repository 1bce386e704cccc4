// SPDX-License-Identifier: GPL-3.0-or-later
// --check through the real binary, as a user who may not read a record closed to it: each
// finding once, nothing written, and a sound directory silent with status 0.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/other_user.h"
#include "support/scratch.h"
#include "support/scratch_root.h"
#include "support/script_run.h"

namespace quintavo::e2e {
namespace {

namespace fs = std::filesystem;

// Runs the binary's --check over small directories of program files and records, and compares its
// output streams and exit status with text built in the test. SetUp makes the directory, arranges
// for an unprivileged user when the tests run as root, and learns whether files can be marked
// hidden here. Tests then lay out files through write and run the binary through check, which
// starts from the options SetUp left. Problems give status 1, notes alone give 0, and a name that
// matches no program file gives 2.
class check_e2e : public scratch_root<> {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(make_scratch_root("qcheck", false));
    ::chmod(root_.c_str(), 0755);
    ::chmod(run_.c_str(), 0755);
    // Root reads a file whatever its mode bits, so a record closed to the user could not be
    // produced. The binary therefore runs as nobody, who needs the 0755 modes set above to reach
    // the directory.
    if (::geteuid() == 0) {
      const auto nobody = testing_support::editor_for_nobody(QUINTAVO_BINARY, root_, run_);
      if (!nobody.why_not.empty()) GTEST_SKIP() << nobody.why_not << "; not run";
      run_as(options_, nobody);
    }
    // Whether the hidden mark can be set is tried on a throwaway file, which is removed again so
    // that it never shows up among the findings.
    const fs::path probe = run_ / "probe";
    write_bytes(probe, "");
    attributes_ = testing::mark_hidden(probe);
    fs::remove(probe);
  }
  void TearDown() override { remove_scratch_root(); }

  // Files are marked hidden unless the caller says otherwise, because a record without the mark is
  // itself a finding where marks work. The result is dropped: attributes_ already tells whether to
  // expect that finding.
  void write(const std::string& name, std::string_view bytes, bool hidden = true) {
    const fs::path path = run_ / name;
    write_bytes(path, bytes);
    ::chmod(path.c_str(), 0644);
    if (hidden) (void)testing::mark_hidden(path);
  }

  // Works on a copy of options_, so the user chosen in SetUp carries over to each run. The UTF-8
  // locale matters to the expected text, which shows an escape byte as U+2190.
  script_result check(const std::vector<std::string>& arguments) {
    script_options options = options_;
    options.environment = {"OTHERRUN=" + run_.string(), "LANG=C.UTF-8"};
    std::vector<std::string> all = {"--check"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return run_quintavo(all, options);
  }

  script_options options_;
  // True when the probe could be marked hidden; only then is a "not hidden" line expected.
  bool attributes_ = false;
};

TEST_F(check_e2e, each_finding_once_in_the_walks_order_nothing_written_status_1) {
  // The length 8 counts the escape byte as one character, followed by [2J.EXE.
  const std::string escape_program("\x1b[2J.EXE", 8);
  std::map<std::string, std::string> lines = {
      // by the program as the walk names it
      {"SECRET.EXE", "SECRET.EXE: SECRET.QTV: cannot be read: error 005 (access denied)"},
      {"PIPE.BAT", "PIPE.BAT: PIPE.QTV: not a regular file (a pipe)"},
      {"BAD.COM", "BAD.COM: BAD.QTV: fails to load: error 106 (the level line is not a number)"},
      {"HIGH.EXE", "HIGH.EXE: HIGH.QTV: level -31073 outside 0 to 10"},
      {"LF.EXE",
       "LF.EXE: LF.QTV: the level line ends in LF, not CR LF: the comment after it is "
       "lost"},
      {"LONG.EXE", "LONG.EXE: LONG.QTV: comment of 255 characters; the editor keeps 60"},
      {"\x1b[2J.EXE", "\u2190[2J.EXE: \u2190[2J.QTV: record files that differ only in case: "},
      {"MENU.EXE",
       "MENU.EXE: menu.qtv: note: shared by MENU.EXE, MENU.COM: changing one changes "
       "all"},
  };
  write("SECRET.EXE", "MZ");
  // The mode is narrowed after this call, since write sets 0644. As root, 0600 is enough because
  // the check runs as another user; otherwise the owner's own read bit must go too.
  write("SECRET.QTV", "3\r\nsecret\r\n");
  ::chmod((run_ / "SECRET.QTV").c_str(), ::geteuid() == 0 ? 0600 : 0);
  write("PIPE.BAT", "@echo");
  // No process writes to this pipe, so an ordinary blocking open for reading would hang the check.
  ASSERT_EQ(::mkfifo((run_ / "PIPE.QTV").c_str(), 0644), 0);
  write("BAD.COM", "MZ");
  write("BAD.QTV", "7x\r\n\r\n");
  write("HIGH.EXE", "MZ");
  // The level wraps to a signed 16-bit number: 99999 - 2 * 65536 = -31073, the value in the
  // expected line.
  write("HIGH.QTV", "99999\r\n\r\n");
  write("LF.EXE", "MZ");
  write("LF.QTV", "5\nfrom a Unix editor\n");
  write("LONG.EXE", "MZ");
  // 300 characters are written, but the message counts 255, the most that is kept on loading.
  write("LONG.QTV", "5\r\n" + std::string(300, 'c') + "\r\n");
  write(escape_program, "MZ");
  write("\x1b[2J.QTV", "1\r\n\r\n");
  write("\x1b[2j.qtv", "2\r\n\r\n");
  write("MENU.EXE", "MZ");
  write("MENU.COM", "MZ");
  write("menu.qtv", "2\r\nshared\r\n");
  write("PLAIN.EXE", "MZ");
  write("PLAIN.QTV", "4\r\nvisible\r\n", false);
  write("ORPHAN.QTV", "1\r\n\r\n");
  // Added only where marks work; elsewhere PLAIN.EXE must give no line.
  if (attributes_) lines["PLAIN.EXE"] = "PLAIN.EXE: PLAIN.QTV: not hidden";

  // Directory order depends on the file system, so the expected order is read from it: one pass
  // for each program extension, EXE before COM before BAT. The last pass only collects the two
  // spellings of the escape's record.
  std::vector<std::string> walk;
  std::vector<std::string> spellings;  // of the escape's record, in the directory's order
  for (const char* extension : {".EXE", ".COM", ".BAT", ".QTV"}) {
    DIR* dir = ::opendir(run_.c_str());
    while (const dirent* e = ::readdir(dir)) {
      std::string upper = e->d_name;
      for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (!upper.ends_with(extension)) continue;
      if (std::string_view(extension) != ".QTV") walk.push_back(upper);
      if (upper == "\x1b[2J.QTV") spellings.push_back(e->d_name);
    }
    ::closedir(dir);
  }
  // A file system that ignores case would hold one file here, and the finding could not arise.
  ASSERT_EQ(spellings.size(), 2u);
  for (const std::string& spelling : spellings) {
    // The first spelling follows the ": " that ends the prepared line, the second gets a comma:
    // ←[2J.QTV, ←[2j.qtv, or the reverse. substr(1) drops the raw escape byte that the arrow
    // replaces.
    lines[escape_program] +=
        (lines[escape_program].ends_with(": ") ? "" : ", ") + ("\u2190" + spelling.substr(1));
  }
  std::string expected;
  for (const std::string& program : walk) {
    // MENU.COM has no entry, as the shared record is reported once, at MENU.EXE. Testing with
    // contains keeps operator[] from adding empty entries, which would spoil the lines.size()
    // count below.
    if (lines.contains(program)) expected += lines[program] + "\n";
  }
  expected += "-: ORPHAN.QTV: note: orphan: no program file\n";

  const auto before = snapshot(run_);
  const script_result result = check({});
  EXPECT_EQ(result.out, expected);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(snapshot(run_), before);

  // The same findings as JSON, one object a line.
  const script_result json = check({"--format=json"});
  EXPECT_EQ(json.status, 1);
  const nlohmann::json parsed = nlohmann::json::parse(json.out);
  // One finding for each entry in lines, plus the orphan. With marks working that is 9 + 1 = 10
  // objects and, with a line for each bracket, 12 newlines.
  EXPECT_EQ(parsed.size(), lines.size() + 1);
  EXPECT_EQ(std::count(json.out.begin(), json.out.end(), '\n'),
            static_cast<std::ptrdiff_t>(parsed.size() + 2));
  EXPECT_EQ(snapshot(run_), before);
}

TEST_F(check_e2e, a_sound_directory_says_nothing_and_is_0) {
  write("GAME.EXE", "MZ");
  // Levels 10 and 0 are the two ends of the accepted range. Door.Com finds DOOR.QTV despite the
  // case, and NEW.BAT without a record is no finding.
  write("GAME.QTV", "10\r\nfor the sysop\r\n");
  write("Door.Com", "MZ");
  write("DOOR.QTV", "0\r\n\r\n");
  write("NEW.BAT", "@echo");
  for (const char* format : {"--format=text", "--format=json"}) {
    SCOPED_TRACE(format);
    const script_result result = check({format});
    EXPECT_EQ(result.out, std::string_view(format) == "--format=json" ? "[]\n" : "");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
  }
  // One unmatched name is enough for status 2, even though GAME.EXE exists.
  const script_result missing = check({"GAME.EXE", "NOPE.EXE"});
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err, "quintavo: no program file in " + run_.string() + " matches NOPE.EXE\n");
  EXPECT_EQ(missing.status, 2);
}

// A cron job's check: --quiet leaves the notes out (a shared record, an orphan) and keeps every
// problem; the status is as without it.
TEST_F(check_e2e, quiet_prints_the_problems_and_never_a_note) {
  write("MENU.EXE", "MZ");
  write("MENU.COM", "MZ");
  write("MENU.QTV", "2\r\nshared\r\n");
  write("OLD.QTV", "1\r\n\r\n");
  const script_result sound = check({"--quiet"});
  EXPECT_EQ(sound.out, "");
  EXPECT_EQ(sound.err, "");
  EXPECT_EQ(sound.status, 0);
  const script_result noted = check({});
  EXPECT_EQ(noted.out,
            "MENU.EXE: MENU.QTV: note: shared by MENU.EXE, MENU.COM: changing one changes all\n"
            "-: OLD.QTV: note: orphan: no program file\n");
  EXPECT_EQ(noted.status, 0);
  // The shared record and the orphan stay in place, so the exact output below also proves that
  // --quiet drops their notes in both formats.
  write("BAD.BAT", "@echo");
  write("BAD.QTV", "x7\r\n");
  struct case_ {
    std::vector<std::string> arguments;
    std::string out;
  };
  for (const case_& c :
       {case_{{"--quiet"},
              "BAD.BAT: BAD.QTV: fails to load: error 106 (the level line is not a "
              "number)\n"},
        case_{{"--quiet", "--format=json"},
              "[\n  {\"program\":\"BAD.BAT\",\"record\":\"BAD.QTV\",\"finding\":\"load_failed\","
              "\"problem\":true,\"message\":\"fails to load: error 106 (the level line is not a "
              "number)\",\"error\":106}\n]\n"}}) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    const script_result broken = check(c.arguments);
    EXPECT_EQ(broken.out, c.out);
    EXPECT_EQ(broken.err, "");
    EXPECT_EQ(broken.status, 1);
  }
}

}  // namespace
}  // namespace quintavo::e2e
