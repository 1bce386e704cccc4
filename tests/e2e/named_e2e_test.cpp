// SPDX-License-Identifier: GPL-3.0-or-later
// The editor on the programs named: only those are offered, in the walk's order, with the
// usual carry-over, prompt and closing screen.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/other_user.h"
#include "support/scratch_root.h"
#include "support/script_run.h"
#include "support/tmux_session.h"

namespace quintavo::e2e {
namespace {

namespace fs = std::filesystem;

// Runs the program against scratch run directories and checks its exit status, what it prints and
// the .QTV records it leaves. Tests that drive the screen go through one path: start() puts the
// command in a tmux pane, confirm() answers the prompts for one file, and status() reads the exit
// code the session's script left in a file. Cases that should end before the screen call
// run_quintavo directly and compare the output whole. The fixture's session must be started before
// confirm() is used, and a second start() in one test needs the old status file removed first.
class named_e2e : public scratch_run_root<> {
 protected:
  void SetUp() override { make_scratch_root("qnamed", false); }
  void TearDown() override {
    // The session goes first: its shell works inside the scratch root that is removed next.
    session_.reset();
    remove_scratch_root();
  }
  // The names of one extension in the directory's own order, upper-cased.
  std::vector<std::string> in_directory_order(const std::string& prefix,
                                              const std::string& extension) {
    // readdir gives names unsorted, in whatever order the file system keeps them, so a test asks
    // for the order instead of assuming one. Names are upper-cased before the comparison, so
    // prefix and extension must be given in upper case: "DOOR" and "EXE" find door2.exe as
    // DOOR2.EXE.
    std::vector<std::string> names;
    DIR* dir = ::opendir(run_.c_str());
    while (const dirent* e = ::readdir(dir)) {
      std::string name = e->d_name;
      for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (name.starts_with(prefix) && name.ends_with("." + extension)) names.push_back(name);
    }
    ::closedir(dir);
    return names;
  }
  void start(const std::string& arguments) {
    // The paths are quoted here, but `arguments` goes into the script as it is, so the caller
    // quotes what the shell must not touch. The status is written before "ended" is shown, and the
    // final sleep keeps the pane open so that its last screen can still be captured.
    std::ofstream script(root_ / "session.sh");
    script << "cd " << shell_quote(root_.string()) << " || exit 1\n"
           << "OTHERRUN=" << shell_quote(run_.string()) << " " << shell_quote(QUINTAVO_BINARY)
           << " " << arguments << "\necho $? > " << shell_quote((root_ / "status").string())
           << "\necho ended\nexec sleep 600\n";
    // Closed before the session starts, so that the shell finds the whole script on disk.
    script.close();
    session_.emplace("sh " + shell_quote((root_ / "session.sh").string()), 80, 25);
  }
  std::string status() {
    // Waits for the file, then keeps the text before the line end: "0\n" gives "0". If the file
    // does not come, the result is a text that equals no exit code.
    const auto s = wait_for_file(root_ / "status");
    return s ? s->substr(0, s->find('\n')) : "(no status)";
  }
  // Level, comment and prompt for the file on the screen.
  void confirm(const std::string& name, const std::string& level, const std::string& comment) {
    // The space after the name makes the match end there, so a longer name that begins alike does
    // not pass. Each prompt is awaited before its keys are sent. An empty level or comment sends
    // Enter alone, which takes what the editor offers.
    ASSERT_TRUE(session_->wait_for("Filename : " + name + " ")) << session_->capture();
    ASSERT_TRUE(session_->wait_for("Enter the User Level needed to Execute " + name))
        << session_->capture();
    session_->type(level);
    session_->press("Enter");
    ASSERT_TRUE(session_->wait_for("Enter the Comment for " + name)) << session_->capture();
    session_->type(comment);
    session_->press("Enter");
    ASSERT_TRUE(session_->wait_for("-> Enter to Accept")) << session_->capture();
    session_->press("Enter");
  }

  std::optional<tmux_session> session_;
};

TEST_F(named_e2e, offers_only_the_programs_named_in_the_walks_order_with_the_level_carried_over) {
  for (const char* name :
       {"A.EXE", "DOOR1.EXE", "door2.exe", "DOORX.COM", "B.COM", "Z.BAT", "DOOR3.BAT"}) {
    write(name, "MZ");
  }
  // The single quotes keep the shell from expanding the pattern: the program itself has to match
  // it. DOORX.COM and DOOR3.BAT share the prefix but not the extension, so they must stay out.
  start("'door*.exe' z.bat");
  const std::vector<std::string> doors = in_directory_order("DOOR", "EXE");
  ASSERT_EQ(doors.size(), 2u);
  confirm(doors[0], "5", "first");
  // No record: the level just saved is offered again (the key typed replaces nothing here).
  ASSERT_TRUE(session_->wait_for("Filename : " + doors[1] + " ")) << session_->capture();
  confirm(doors[1], "", "");
  confirm("Z.BAT", "", "");  // a new pass starts at level 1 again

  EXPECT_EQ(status(), "0") << session_->capture();
  // Cutting four characters drops ".EXE": DOOR1.EXE becomes DOOR1.QTV. The second record holds
  // level 5 though no level was typed for it, and an empty comment still has its line.
  EXPECT_EQ(read(doors[0].substr(0, doors[0].size() - 4) + ".QTV"), "5\r\nfirst\r\n");
  EXPECT_EQ(read(doors[1].substr(0, doors[1].size() - 4) + ".QTV"), "5\r\n\r\n");
  EXPECT_EQ(read("Z.QTV"), "1\r\n\r\n");
  for (const char* untouched : {"A.QTV", "DOORX.QTV", "B.QTV", "DOOR3.QTV"})
    EXPECT_FALSE(read(untouched)) << untouched;

  // The last pass offered one program, the first two others: no no-files line either way.
  ASSERT_TRUE(session_->wait_for("ended"));
  // Only the top row of the captured pane is looked at here.
  std::istringstream pane(session_->capture());
  std::string first;
  std::getline(pane, first);
  EXPECT_EQ(first, "") << session_->capture();
  EXPECT_NE(session_->capture().find("Thanx for Using Quintavo for SP"), std::string::npos);
}

TEST_F(named_e2e, no_files_line_only_when_no_named_program_was_met_in_any_pass) {
  write("ONLY.EXE", "MZ");
  // Named: the .COM and .BAT passes meet nothing, yet a program was offered.
  start("only.exe");
  ASSERT_TRUE(session_->wait_for("Filename : ONLY.EXE ")) << session_->capture();
  session_->press("Enter");
  ASSERT_TRUE(session_->wait_for("Enter the Comment for ONLY.EXE")) << session_->capture();
  session_->press("Enter");
  ASSERT_TRUE(session_->wait_for("-> Enter to Accept")) << session_->capture();
  session_->press("Enter");  // so that the .COM and .BAT passes run, and meet nothing
  EXPECT_EQ(status(), "0");
  ASSERT_TRUE(session_->wait_for("ended"));
  EXPECT_EQ(session_->capture().find("No .EXE"), std::string::npos) << session_->capture();
  EXPECT_EQ(read("ONLY.QTV"), "1\r\n\r\n");
}

TEST_F(named_e2e, no_argument_matching_or_an_unknown_option_ends_before_the_screen_with_2) {
  write("A.EXE", "MZ");
  struct case_ {
    std::vector<std::string> arguments;
    std::string message;
  };
  // A message of two lines has CR LF written out after its first line, while the last line ends in
  // a bare LF that the loop completes. Arguments that match, such as a.exe for A.EXE, are not
  // named in the message, and A.EX shows that part of a name is no match.
  const std::vector<case_> cases = {
      {{"B*.EXE", "NOPE.COM"},
       "quintavo: no program file in " + run_.string() + " matches B*.EXE\r\n" +
           "quintavo: no program file in " + run_.string() + " matches NOPE.COM\n"},
      {{"A.EX"}, "quintavo: no program file in " + run_.string() + " matches A.EX\n"},
      // One name that matches is not enough: every name that matches nothing is named.
      {{"A.EXE", "NOSUCH.EXE"},
       "quintavo: no program file in " + run_.string() + " matches NOSUCH.EXE\n"},
      {{"x*", "a.exe", "NOPE.BAT"},
       "quintavo: no program file in " + run_.string() + " matches x*\r\n" +
           "quintavo: no program file in " + run_.string() + " matches NOPE.BAT\n"},
      {{"-q", "A.EXE"},
       "quintavo: invalid option -- 'q'\r\nTry 'quintavo --help' for more information.\n"},
      {{"A.EXE", "--format=csv"},
       "quintavo: --format goes with --list, --check, --diff or --dry-run (see quintavo --help)\n"},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.arguments[0]);
    script_options options;
    options.environment = {"OTHERRUN=" + run_.string(), "TERM=xterm"};
    options.terminal_output = true;  // a terminal is there: the screen would start
    const auto result = run_quintavo(c.arguments, options);
    EXPECT_EQ(result.status, 2);
    std::string expected = c.message;
    // Puts the CR before the final LF: "matches A.EX\n" becomes "matches A.EX\r\n". With a
    // terminal the message is read from result.out, and comparing it whole also rules out any
    // screen drawing.
    expected.insert(expected.size() - 1, "\r");  // the terminal's line end
    EXPECT_EQ(result.out, expected);             // and nothing of a screen
  }
  // A.EXE was matched in some of the cases, yet none of them may leave a record.
  EXPECT_FALSE(fs::exists(run_ / "A.QTV"));
}

TEST_F(named_e2e, a_run_directory_that_cannot_be_entered_ends_as_the_editor_ends_on_it) {
  script_options options;
  options.environment = {"OTHERRUN=" + (root_ / "missing").string()};
  const auto result = run_quintavo({"A.EXE"}, options);
  // The name given matches nothing either, but the directory is entered first, so the status is 3
  // and not the 2 of an unmatched name.
  EXPECT_EQ(result.status, 3);
  EXPECT_EQ(result.out,
            "Runtime error 003 at changing to directory " + (root_ / "missing").string() + ".\r\n");
  EXPECT_EQ(result.err, "");
}

TEST_F(named_e2e, a_run_directory_that_can_be_entered_but_not_read_ends_with_5_before_the_screen) {
  // Root is not held by permission bits, so the program has to run as another user, and only root
  // can switch to one.
  if (::geteuid() != 0) GTEST_SKIP() << "switching users needs root; not run";
  write("A.EXE", "MZ");
  ::chmod(root_.c_str(), 0755);
  const auto nobody = testing_support::editor_for_nobody(QUINTAVO_BINARY, root_, root_);
  if (!nobody.why_not.empty()) GTEST_SKIP() << nobody.why_not << "; not run";
  ::chmod(run_.c_str(), 0711);
  // With mode 0711 others may pass through the run directory but not list it: changing to it works
  // and reading its names fails, which gives error 5 instead of 3.
  script_options options;
  options.environment = {"OTHERRUN=" + run_.string(), "TERM=xterm"};
  options.terminal_output = true;  // a terminal is there: the screen would start
  run_as(options, nobody);
  options.directory = root_.string();
  const auto result = run_quintavo({"A.EXE"}, options);
  EXPECT_EQ(result.status, 5);
  // The report line's CR LF, the terminal adding its CR before the LF; nothing of a screen.
  EXPECT_EQ(result.out, "Runtime error 005 at reading directory " + run_.string() + ".\r\r\n");
  EXPECT_FALSE(fs::exists(run_ / "A.QTV"));
}

TEST(named_matching, dos_wildcards_match_ignoring_case_against_the_names_shown) {
  // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the X's.
  char pattern[] = "/tmp/qnamed-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const fs::path run = pattern;
  for (const char* name : {"DOOR1.EXE", "door22.exe", "DOOR.COM", "MENU.BAT", "M.BAT"})
    std::ofstream(run / name) << "x";
  struct case_ {
    std::string mask;
    std::set<std::string> listed;
  };
  // `?` stands for exactly one character, so DOOR?.EXE leaves out DOOR22.EXE. `*` also runs across
  // the dot, so DOOR* takes in DOOR.COM.
  const std::vector<case_> cases = {
      {"DOOR?.EXE", {"DOOR1.EXE"}},
      {"door*.exe", {"DOOR1.EXE", "DOOR22.EXE"}},
      {"DOOR*", {"DOOR1.EXE", "DOOR22.EXE", "DOOR.COM"}},
      {"*.BAT", {"MENU.BAT", "M.BAT"}},
      {"M*.BAT", {"MENU.BAT", "M.BAT"}},
      {"?.bat", {"M.BAT"}},
      {"*.*", {"DOOR1.EXE", "DOOR22.EXE", "DOOR.COM", "MENU.BAT", "M.BAT"}},
      {"*", {"DOOR1.EXE", "DOOR22.EXE", "DOOR.COM", "MENU.BAT", "M.BAT"}},
      {"*1*", {"DOOR1.EXE"}},
      {"Menu.Bat", {"MENU.BAT"}},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.mask);
    script_options options;
    options.environment = {"OTHERRUN=" + run.string()};
    const auto result = run_quintavo({"--list", "--format=csv", c.mask}, options);
    EXPECT_EQ(result.status, 0) << result.err;
    std::string problem;
    const auto records = parse_csv(result.out, problem);
    ASSERT_TRUE(records) << problem;
    std::set<std::string> listed;
    // Row 0 is the CSV header and column 0 the program's name. A set is compared because the order
    // of the listing is not the point here.
    for (std::size_t i = 1; i < records->size(); ++i) listed.insert((*records)[i][0]);
    EXPECT_EQ(listed, c.listed);
  }
  fs::remove_all(run);
}

// -C names the run directory of the editor too, over OTHERRUN; when it cannot be entered the
// editor ends on its own report line, with nothing added.
TEST_F(named_e2e, the_directory_option_names_the_editors_run_directory_over_otherrun) {
  write("HOME.EXE", "MZ");
  const fs::path other = root_ / "other";
  fs::create_directory(other);
  write_bytes(other / "AWAY.EXE", "MZ");
  // start() still sets OTHERRUN to the directory with HOME.EXE, so an offer of AWAY.EXE shows that
  // -C won.
  start("-C " + shell_quote(other.string()));
  confirm("AWAY.EXE", "7", "away");
  EXPECT_EQ(status(), "0") << session_->capture();
  EXPECT_EQ(read_bytes(other / "AWAY.QTV"), "7\r\naway\r\n");
  EXPECT_FALSE(read("HOME.QTV"));
  session_.reset();
  // Without this the next status() would find the 0 of the run before and return at once.
  fs::remove(root_ / "status");

  const fs::path missing = root_ / "missing";
  // Tried with a program named and, further down, with none: both must end on the same report
  // line.
  start("--directory=" + shell_quote(missing.string()) + " away.exe");
  EXPECT_EQ(status(), "3");
  ASSERT_TRUE(session_->wait_for("ended"));
  const std::string shown = session_->capture();
  EXPECT_NE(shown.find("Runtime error 003 at changing to directory " + missing.string() + "."),
            std::string::npos)
      << shown;
  // The report must not mention the variable, since the directory came from the option.
  EXPECT_EQ(shown.find("OTHERRUN"), std::string::npos) << shown;
  session_.reset();
  fs::remove(root_ / "status");

  start("-C " + shell_quote(missing.string()));
  EXPECT_EQ(status(), "3");
  ASSERT_TRUE(session_->wait_for("ended"));
  EXPECT_NE(session_->capture().find("Runtime error 003 at changing to directory " +
                                     missing.string() + "."),
            std::string::npos)
      << session_->capture();
  EXPECT_FALSE(fs::exists(missing));
}

}  // namespace
}  // namespace quintavo::e2e
