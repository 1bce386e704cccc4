// SPDX-License-Identifier: GPL-3.0-or-later
// The installed program as a user meets it: the real binary in tmux, its files and statuses.
#include <gtest/gtest.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/scratch_root.h"
#include "support/tmux_session.h"

namespace quintavo::e2e {
namespace {

namespace fs = std::filesystem;

// Drives the real binary in two ways: inside a tmux pane for whole sessions, and through a plain
// shell command for the options that print and leave. In a session the test first writes its
// files, then start() runs a shell script in the pane which leaves small report files (before,
// pid, how, after, status) in the scratch root. The test types keys or sends a signal, waits with
// status() for the last of these reports, and only then compares the other reports, the screen and
// the run directory. The command line tests need no pane and read the output back from files.
const std::string binary = QUINTAVO_BINARY;

class editor_e2e : public scratch_root<> {
 protected:
  void SetUp() override { make_scratch_root("qe2e", true); }
  // The session goes first, as its shell and the program in it may still be using files under the
  // scratch root.
  void TearDown() override {
    session_.reset();
    remove_scratch_root();
  }

  void write_file(const std::string& name, std::string_view bytes) {
    write_bytes(run_ / name, bytes);
  }
  std::set<std::string> run_names() {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(run_)) names.insert(e.path().filename().string());
    return names;
  }

  // The editor started from a shell in the start directory, the terminal modes recorded
  // before and after, its status kept, and the pane left open to be read. A small perl
  // parent (perl-base is essential on Debian) records the pid and whether a signal ended it.
  void start(std::optional<std::string> otherrun, int width = 80) {
    // The child writes its own pid before exec, which keeps the pid, so the number belongs to the
    // editor itself. In the wait status the low 7 bits hold the signal and the next byte the exit
    // code: 15 gives "signal 15" and 768 gives "exit 3". The parent then exits as a shell would
    // report it, with 128 added to a signal number.
    static const std::string waiter =
        "my ($dir, $bin) = @ARGV; my $pid = fork;"
        "if (!$pid) { open(my $f, '>', \"$dir/pid\"); print $f $$; close $f; exec {$bin} $bin; exit 127 }"
        "waitpid($pid, 0); my $s = $?; open(my $h, '>', \"$dir/how\");"
        "print $h (($s & 127) ? 'signal ' . ($s & 127) : 'exit ' . ($s >> 8)); close $h;"
        "exit(($s & 127) ? 128 + ($s & 127) : $s >> 8);";
    if (!otherrun) otherrun = run_.string();
    std::ofstream script(root_ / "session.sh");
    const std::string r = shell_quote(root_.string());
    // The order of these lines matters: $? must be taken straight after perl, and status is
    // written last, so once it can be read the files how and after are already there. The final
    // sleep holds the pane open for capture.
    script << "cd " << shell_quote(start_.string()) << " || exit 1\n"
           << "stty -g > " << r << "/before\n"
           << "OTHERRUN=" << shell_quote(*otherrun) << " perl -e " << shell_quote(waiter) << " "
           << r << " " << shell_quote(binary) << "\n"
           << "status=$?\n"
           << "stty -g > " << r << "/after\n"
           << "echo ended\n"
           << "echo $status > " << r << "/status\n"
           << "exec sleep 600\n";
    // Closed before the session starts, otherwise the shell could read a script still partly in
    // the stream's buffer.
    script.close();
    session_.emplace("sh " + shell_quote((root_ / "session.sh").string()), width, 25);
  }
  tmux_session& pane() { return *session_; }

  // Cuts the newline that echo adds, so the result compares with a bare number; "(no status)"
  // makes a run that never ended fail the comparison with a readable text.
  std::string status() {
    const auto s = wait_for_file(root_ / "status");
    return s ? s->substr(0, s->find('\n')) : "(no status)";
  }
  // Signals the editor and not its perl parent, which has to survive to write how. A failed ASSERT
  // here leaves this helper only, not the test that called it.
  void send_signal(int sig) {
    const auto pid = wait_for_file(root_ / "pid");
    ASSERT_TRUE(pid);
    ASSERT_EQ(kill(std::stoi(*pid), sig), 0);
  }
  // Call it after status(): the file after is read without waiting. The check for an empty text
  // keeps two failed stty calls, which would leave two equal empty files, from passing as restored
  // modes.
  void expect_terminal_modes_restored() {
    const auto before = read_bytes(root_ / "before");
    const auto after = read_bytes(root_ / "after");
    ASSERT_TRUE(before && after);
    EXPECT_FALSE(before->empty());
    EXPECT_EQ(*before, *after);
  }

  // Empty until start() is called; pane() dereferences it unchecked, so it must not be used before
  // that.
  std::optional<tmux_session> session_;
};

TEST_F(editor_e2e, full_session_saves_the_records_and_leaves_the_closing_lines) {
  write_file("BACKUP.EXE", "MZ");
  write_file("BACKUP.QTV", "4\r\nold\r\n");
  write_file("menu.com", "MZ");
  start(std::nullopt);

  // Each key waits for the text of the field it is meant for, since keys sent ahead of the screen
  // could land in another field.
  ASSERT_TRUE(pane().wait_for("Filename : BACKUP.EXE")) << pane().capture();
  EXPECT_TRUE(pane().wait_for("Enter Comment")) << pane().capture();
  EXPECT_TRUE(pane().wait_for("Enter the User Level needed to Execute BACKUP.EXE"))
      << pane().capture();
  pane().type("7");
  pane().press("Enter");
  ASSERT_TRUE(pane().wait_for("Enter the Comment for BACKUP.EXE")) << pane().capture();
  pane().type("hello");
  pane().press("Enter");
  ASSERT_TRUE(pane().wait_for("-> Enter to Accept,BackSpace to Change,Esc to Exit"))
      << pane().capture();
  pane().press("Enter");

  ASSERT_TRUE(pane().wait_for("Filename : MENU.COM")) << pane().capture();
  pane().press("Enter");
  ASSERT_TRUE(pane().wait_for("Enter the Comment for MENU.COM")) << pane().capture();
  pane().type("x");
  pane().press("Escape");  // leaves the field without the check
  ASSERT_TRUE(pane().wait_for("-> Enter to Accept")) << pane().capture();
  pane().press("Right");  // a cursor key confirms

  EXPECT_EQ(status(), "0") << pane().capture();
  EXPECT_EQ(read_bytes(run_ / "BACKUP.QTV"), "7\r\nhello\r\n");
  // No level was typed for this program, only Enter, so the 1 is what the field held by itself.
  // The new record's name is in upper case although the program's is menu.com.
  EXPECT_EQ(read_bytes(run_ / "MENU.QTV"), "1\r\nx\r\n");
  EXPECT_EQ(run_names(),
            (std::set<std::string>{"BACKUP.EXE", "BACKUP.QTV", "menu.com", "MENU.QTV"}));
  std::string attr(16, '\0');
  const ssize_t n =
      getxattr((run_ / "MENU.QTV").c_str(), "user.DOSATTRIB", attr.data(), attr.size());
  // Only a file system without attributes excuses a missing one; any other error, such as an
  // attribute that was never set, fails at the ASSERT. The value is compared with its closing NUL,
  // hence 4 bytes.
  if (n >= 0 || errno != ENOTSUP) {
    ASSERT_GE(n, 0) << std::strerror(errno);
    attr.resize(static_cast<std::size_t>(n));
    EXPECT_EQ(attr, std::string("0x2", 4));  // hidden alone
  }
  expect_terminal_modes_restored();

  // The closing lines stay on the terminal and the shell goes on at row 8.
  ASSERT_TRUE(pane().wait_for("ended"));
  // Rows count from 0 here, so row 8 is lines[7]. The first line has 49 characters besides the run
  // directory's path, which leaves 31 for the path in 80 columns; a longer one would wrap and
  // shift the rows below.
  const auto lines = lines_of(pane().capture());
  ASSERT_GE(lines.size(), 8u) << pane().capture();
  EXPECT_EQ(lines[0], "No .EXE , .COM and/or .BAT Files in " + run_.string() + " but anyway :");
  EXPECT_EQ(lines[1], "");
  EXPECT_EQ(lines[2], "Thanx for Using Quintavo for SP");
  EXPECT_EQ(lines[3], "");
  EXPECT_EQ(lines[4].rfind("If you Enjoy using Quintavo then Mail Me at : ", 0), 0u) << lines[4];
  EXPECT_NE(lines[4].find(" (27 MC)"), std::string::npos) << lines[4];
  // Where no log daemon listens the run says so after the closing lines (two rows of 80).
  const bool log_note = lines[7].rfind("quintavo: no system log daemon listens", 0) == 0;
  // The note's two rows push "ended" down from lines[7] to lines[9].
  ASSERT_GE(lines.size(), log_note ? 10u : 8u) << pane().capture();
  EXPECT_EQ(lines[log_note ? 9 : 7], "ended");
  EXPECT_EQ(pane().capture().find("Quintavo v1.4 by KESTOB"), std::string::npos)
      << pane().capture();

  // In their colours: the marked words stand apart from the cyan text around them.
  const auto coloured = lines_of(pane().capture(true));
  // This capture keeps the colour sequences, so the product's name is searched for rather than
  // expected at a fixed column.
  ASSERT_GE(coloured.size(), 3u);
  const std::string& thanx = coloured[2];
  const auto product = thanx.find("Quintavo");
  ASSERT_NE(product, std::string::npos) << thanx;
  EXPECT_NE(thanx.find("36m"), std::string::npos) << thanx;  // cyan
  EXPECT_NE(thanx.substr(0, product).rfind('\x1b'), std::string::npos)
      << "no colour change before the product name: " << thanx;
}

TEST_F(editor_e2e, every_ending_restores_the_terminal_and_gives_its_status) {
  // status and how are both needed: 143 seen by the shell could be a plain exit with that number,
  // and only how tells it from death by signal 15.
  struct case_ {
    const char* what;
    std::function<void()> files;
    std::optional<std::string> otherrun;  // nullopt: the scratch run directory
    int width;
    std::function<void()> act;
    std::string status;          // as the shell sees it
    std::string how;             // exit or signal, as the parent sees it
    std::string shown;           // on the pane afterwards
    std::set<std::string> left;  // the run directory afterwards
  };
  // Brings the editor to its confirmation prompt with values entered but not accepted. The endings
  // that start from here expect A.EXE alone in the run directory, which proves that nothing is
  // written before the answer.
  const auto type_values = [&] {
    ASSERT_TRUE(pane().wait_for("Filename : A.EXE")) << pane().capture();
    pane().type("5");
    pane().press("Enter");
    ASSERT_TRUE(pane().wait_for("Enter the Comment for A.EXE")) << pane().capture();
    pane().type("never saved");
    pane().press("Enter");
    ASSERT_TRUE(pane().wait_for("-> Enter to Accept")) << pane().capture();
  };
  const auto one_program = [&] { write_file("A.EXE", "MZ"); };
  // The first three cases end without a key, with the runtime error's number as exit status: 3, 15
  // and 106. Ctrl-C is an ordinary exit with 255, not signal 2, while TERM and HUP must still end
  // the process as signals once the terminal is restored.
  const std::vector<case_> cases = {
      {"missing run directory",
       [] {},
       (root_ / "missing").string(),
       80,
       [] {},
       "3",
       "exit 3",
       "Runtime error 003 at ",
       {}},
      {"drive letter",
       [] {},
       "C:\\SP\\OTHERRUN",
       80,
       [] {},
       "15",
       "exit 15",
       "Runtime error 015 at ",
       {}},
      {"bad record",
       [&] {
         write_file("A.EXE", "MZ");
         write_file("A.QTV", "seven\r\n\r\n");
       },
       std::nullopt,
       80,
       [] {},
       "106",
       "exit 106",
       "Runtime error 106 at ",
       {"A.EXE", "A.QTV"}},
      {"Esc at the prompt",
       one_program,
       std::nullopt,
       80,
       [&] {
         type_values();
         pane().press("Escape");
       },
       "0",
       "exit 0",
       "Thanx for Using Quintavo for SP",
       {"A.EXE"}},
      {"Ctrl-C at the prompt",
       one_program,
       std::nullopt,
       80,
       [&] {
         type_values();
         pane().press("C-c");
       },
       "255",
       "exit 255",
       "^C",
       {"A.EXE"}},
      {"Ctrl-C in the level field",
       one_program,
       std::nullopt,
       80,
       [&] {
         ASSERT_TRUE(pane().wait_for("Filename : A.EXE")) << pane().capture();
         pane().press("C-c");
       },
       "255",
       "exit 255",
       "^C",
       {"A.EXE"}},
      {"SIGTERM at the prompt",
       one_program,
       std::nullopt,
       80,
       [&] {
         type_values();
         send_signal(SIGTERM);
       },
       "143",
       "signal 15",
       "ended",
       {"A.EXE"}},
      {"SIGHUP in the comment field",
       one_program,
       std::nullopt,
       80,
       [&] {
         ASSERT_TRUE(pane().wait_for("Filename : A.EXE")) << pane().capture();
         pane().press("Enter");
         ASSERT_TRUE(pane().wait_for("Enter the Comment for A.EXE")) << pane().capture();
         send_signal(SIGHUP);
       },
       "129",
       "signal 1",
       "ended",
       {"A.EXE"}},
      {"terminal too narrow",
       one_program,
       std::nullopt,
       60,
       [] {},
       "1",
       "exit 1",
       "ended",
       {"A.EXE"}},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& e : fs::directory_iterator(run_)) fs::remove_all(e.path());
    // Reports of the previous case would otherwise satisfy the waits at once, and its status would
    // be taken for this one's.
    for (const char* f : {"before", "after", "status", "pid", "how"}) fs::remove(root_ / f);
    c.files();
    start(c.otherrun, c.width);
    c.act();
    EXPECT_EQ(status(), c.status) << pane().capture();
    EXPECT_EQ(wait_for_file(root_ / "how"), c.how);
    ASSERT_TRUE(pane().wait_for("ended")) << pane().capture();
    EXPECT_NE(pane().capture().find(c.shown), std::string::npos) << pane().capture();
    // The editor's own screen has gone with the alternate screen.
    EXPECT_EQ(pane().capture().find("Quintavo v1.4 by KESTOB"), std::string::npos)
        << pane().capture();
    expect_terminal_modes_restored();
    EXPECT_EQ(run_names(), c.left);
    session_.reset();
  }
}

TEST(editor_command_line, help_version_and_wrong_arguments) {
  struct case_ {
    std::string arguments;
    int status;
    std::function<void(const std::string& out, const std::string& err)> check;
  };
  const std::vector<case_> cases = {
      {"--version", 0,
       [](const std::string& out, const std::string& err) {
         EXPECT_EQ(out.rfind("quintavo ", 0), 0u) << out;
         EXPECT_NE(out.find("\nCopyright (C) "), std::string::npos) << out;
         EXPECT_NE(out.find("\nLicense GPL-3.0-or-later: GNU GPL version 3 or later"),
                   std::string::npos)
             << out;
         EXPECT_EQ(err, "");
       }},
      {"--help --help", 0,
       [](const std::string& out, const std::string& err) {
         EXPECT_NE(out.find("OTHERRUN"), std::string::npos) << out;
         EXPECT_EQ(err, "");
       }},
      {"-h", 0,
       [](const std::string& out, const std::string& err) {
         EXPECT_EQ(out.rfind("usage: quintavo ", 0), 0u) << out;
         EXPECT_LT(std::count(out.begin(), out.end(), '\n'), 24) << out;
         EXPECT_EQ(out.find("Exit status of"), std::string::npos) << "the whole help: " << out;
         EXPECT_EQ(err, "");
       }},
      {"-h --help", 0,
       [](const std::string& out, const std::string& err) {
         EXPECT_NE(out.find("Exit status of"), std::string::npos) << "not the whole help: " << out;
         EXPECT_EQ(err, "");
       }},
      {"-C '' --list", 2,
       [](const std::string& out, const std::string& err) {
         EXPECT_EQ(out, "");
         EXPECT_EQ(err, "quintavo: -C names no directory: DIR is empty (see quintavo --help)\n");
       }},
      {"--help", 0,
       [](const std::string& out, const std::string& err) {
         EXPECT_NE(out.find("OTHERRUN"), std::string::npos) << out;
         EXPECT_EQ(err, "");
       }},
      {"--bogus", 2,
       [](const std::string& out, const std::string& err) {
         EXPECT_EQ(out, "");
         EXPECT_EQ(err,
                   "quintavo: unrecognized option '--bogus'\n"
                   "Try 'quintavo --help' for more information.\n");
       }},
      {"run/dir", 2,
       [](const std::string&, const std::string& err) {
         EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
       }},
      {"--help --version", 2, [](const std::string&, const std::string&) {}},
  };
  char pattern[] = "/tmp/qe2e-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path dir = pattern;
  for (const case_& c : cases) {
    SCOPED_TRACE(c.arguments);
    const auto out = dir / "out";
    const auto err = dir / "err";
    const auto result = run_command(shell_quote(binary) + " " + c.arguments + " >" + out.string() +
                                    " 2>" + err.string() + " </dev/null; echo $?");
    EXPECT_EQ(result.output, std::to_string(c.status) + "\n");
    std::ifstream o(out), e(err);
    c.check(std::string(std::istreambuf_iterator<char>(o), {}),
            std::string(std::istreambuf_iterator<char>(e), {}));
  }
  fs::remove_all(dir);
}

// As the core utilities do: output that cannot be written is a message and a failure, not 0,
// in every mode that writes, with the output's error number (NNN in the table of statuses).
TEST(editor_command_line, output_that_cannot_be_written_says_so_and_fails_in_every_mode) {
  char pattern[] = "/tmp/qe2e-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path dir = pattern;
  const fs::path run = dir / "run";
  fs::create_directory(run);
  std::ofstream(run / "A.EXE") << "MZ";
  std::ofstream(run / "A.QTV") << "x\r\n";  // a problem for --check to write
  std::ofstream(run / "B.EXE") << "MZ";
  std::ofstream(run / "B.QTV") << "1\r\nb\r\n";
  std::ofstream(dir / "rows.csv") << "program,level\nB.EXE,4\n";
  const std::string editor = (dir / "ed.sh").string();
  std::ofstream(editor) << "#!/bin/sh\nsed -i 's/^B.EXE,[0-9]*,/B.EXE,6,/' \"$1\"\n";
  fs::permissions(editor, fs::perms::owner_all);
  const std::string in_run = " -C " + shell_quote(run.string());
  struct case_ {
    std::string arguments;
    std::string redirection;
    std::string err;
    int status;
  };
  std::vector<case_> cases = {
      {"--help", ">/dev/full", "quintavo: writing the help: No space left on device\n", 101},
      {"--version", ">/dev/full", "quintavo: writing the version: No space left on device\n", 101},
      {"--help", ">&-", "quintavo: writing the help: Bad file descriptor\n", 6},
      {"--version", ">&-", "quintavo: writing the version: Bad file descriptor\n", 6},
      {"--list" + in_run, ">/dev/full", "quintavo: writing the list: No space left on device\n",
       101},
      {"--check" + in_run, ">/dev/full", "quintavo: writing the check: No space left on device\n",
       101},
      {"--set --diff" + in_run + " B.EXE 5", ">/dev/full",
       "quintavo: the output failed: writing the diff: No space left on device; no record saved "
       "after it\nquintavo: already saved: B.QTV\n",
       101},
      {"--apply " + shell_quote((dir / "rows.csv").string()) + " --diff" + in_run, ">/dev/full",
       "quintavo: the output failed: writing the diff: No space left on device; no record saved "
       "after it\nquintavo: already saved: B.QTV\n",
       101},
  };
  // --edit, whose diff goes to the output after the editor: its one row is saved, so the edit
  // is not kept.
  cases.push_back({"--edit" + in_run, ">/dev/full",
                   "quintavo: the output failed: writing the diff: No space left on device; no "
                   "record saved after it\nquintavo: already saved: B.QTV\n",
                   101});
  const fs::path err = dir / "err";
  for (const case_& c : cases) {
    SCOPED_TRACE(c.arguments + " " + c.redirection);
    const auto result =
        run_command("EDITOR=" + shell_quote(editor) + " TMPDIR=" + shell_quote(dir.string()) + " " +
                    shell_quote(binary) + " " + c.arguments + " " + c.redirection + " 2>" +
                    err.string() + " </dev/null; echo $?");
    EXPECT_EQ(result.output, std::to_string(c.status) + "\n");
    std::ifstream e(err);
    std::string said(std::istreambuf_iterator<char>(e), {});
    // Where no log daemon listens the run says so first; that is no part of this.
    if (said.starts_with("quintavo: no system log daemon")) said.erase(0, said.find('\n') + 1);
    EXPECT_EQ(said, c.err);
  }
  // Nor is anything of the edit left in TMPDIR.
  for (const auto& entry : fs::directory_iterator(dir))
    EXPECT_FALSE(entry.path().filename().string().starts_with("quintavo-")) << entry.path();
  fs::remove_all(dir);
}

// Each mode ends, for each kind of outcome, with a status its row of the table of modes gives:
// the one --help names in that mode's exit block (3 and 5 as "3, 5", other numbers as NNN).
TEST(editor_command_line, every_mode_ends_with_a_status_its_exit_block_names) {
  char pattern[] = "/tmp/qe2e-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path dir = pattern;
  const fs::path run = dir / "run";
  fs::create_directory(run);
  std::ofstream(run / "A.EXE") << "MZ";
  std::ofstream(run / "A.QTV") << "4\r\na\r\n";
  // Hidden, as saves leave it: no problem for --check.
  const bool hidden = ::setxattr((run / "A.QTV").c_str(), "user.DOSATTRIB", "0x2", 4, 0) == 0;
  std::ofstream(run / "B.EXE") << "MZ";
  std::ofstream(run / "B.QTV") << "42\r\nb\r\n";  // a level the editor refuses
  std::ofstream(run / "C.EXE") << "MZ";
  std::ofstream(run / "C.QTV") << "x\r\n";  // no level at all
  std::ofstream(dir / "good.csv") << "program,level\nA.EXE,5\n";
  std::ofstream(dir / "nine.csv") << "program,level\nA.EXE,9\n";
  std::ofstream(dir / "bad.csv") << "program,level\nA.EXE,55\n";
  const std::string in_run = " -C " + shell_quote(run.string());
  const std::string missing = " -C " + shell_quote((dir / "none").string());
  // The exit block: "Exit status of --set, --apply:" then "  LABEL      meaning" lines.
  const auto help = run_command(shell_quote(binary) + " --help");
  std::map<std::string, std::set<std::string>> block;
  std::vector<std::string> modes;
  std::istringstream lines(help.output);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("Exit status of ") && line.ends_with(":")) {
      modes.clear();
      std::istringstream names(line.substr(15, line.size() - 16));
      for (std::string name; std::getline(names, name, ',');)
        modes.push_back(name.substr(name.find_first_not_of(' ')));
    } else if (!modes.empty() && line.starts_with("  ") && line[2] != ' ') {
      for (const std::string& mode : modes)
        block[mode].insert(line.substr(2, line.find("  ", 2) - 2));
    } else if (!line.starts_with("  ")) {
      modes.clear();
    }
  }
  struct case_ {
    std::string mode;  // as the exit block names it
    std::string arguments;
    int status;
  };
  const std::vector<case_> cases = {
      {"the editor", in_run + " </dev/null", 1},
      {"the editor", in_run + " NOPE.EXE", 2},
      {"the editor", missing + " A.EXE", 3},
      {"--browse", in_run + " NOPE.EXE", 2},
      {"--list", in_run + " A.EXE", 0},
      {"--list", in_run + " B.EXE", 1},
      {"--list", in_run + " NOPE.EXE", 2},
      {"--list", missing, 3},
      {"--list", in_run + " C.EXE", 106},
      {"--list", in_run + " >/dev/full", 101},
      {"--check", in_run + " A.EXE", 0},
      {"--check", in_run, 1},
      {"--check", in_run + " NOPE.EXE", 2},
      {"--check", missing, 3},
      {"--check", in_run + " >/dev/full", 101},
      {"--set", in_run + " A.EXE 6", 0},
      {"--set", in_run + " A.EXE 11", 2},
      {"--set", missing + " A.EXE 6", 3},
      {"--set", " --diff" + in_run + " A.EXE 7 >/dev/full", 101},
      {"--set", " -n --exit-code" + in_run + " A.EXE 8", 1},
      {"--apply", " " + shell_quote((dir / "good.csv").string()) + in_run, 0},
      {"--apply", " " + shell_quote((dir / "bad.csv").string()) + in_run, 2},
      {"--apply", " " + shell_quote((dir / "none.csv").string()) + in_run, 2},
      {"--apply", " " + shell_quote((dir / "nine.csv").string()) + " -n --exit-code" + in_run, 1},
      {"--remove", " -n --exit-code" + in_run + " A.EXE", 1},
      {"--remove", in_run + " NOPE.EXE", 2},
      {"--remove", missing + " A.EXE", 3},
      {"--browse", missing + " A.EXE", 3},
      {"--edit", in_run, 0},
      {"--edit", in_run + " NOPE.EXE", 2},
      {"--edit", missing, 3},
      {"--help", "", 0},
      {"--version", " >/dev/full", 101},
  };
  for (const case_& c : cases) {
    if (c.mode == "--check" && c.status == 0 && !hidden) continue;  // no extended attributes
    const std::string option = c.mode == "the editor" ? "" : " " + c.mode;
    const std::string command = "cd " + shell_quote(dir.string()) + " && EDITOR=true " +
                                shell_quote(binary) + option + " >/dev/null 2>/dev/null" +
                                c.arguments + "; echo $?";
    SCOPED_TRACE(command);
    const auto result = run_command(command);
    EXPECT_EQ(result.output, std::to_string(c.status) + "\n");
    const std::string label = c.status == 3 || c.status == 5 ? "3, 5"
                              : c.status == 0 || c.status == 1 || c.status == 2 || c.status == 255
                                  ? std::to_string(c.status)
                                  : "NNN";
    EXPECT_TRUE(block[c.mode].contains(label))
        << "--help's exit block for " << c.mode << " does not name " << label;
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace quintavo::e2e
