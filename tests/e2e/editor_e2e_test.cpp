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
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/scratch_root.h"
#include "support/tmux_session.h"

namespace quintavo::e2e {
namespace {

namespace fs = std::filesystem;

const std::string binary = QUINTAVO_BINARY;

class editor_e2e : public scratch_root<> {
 protected:
  void SetUp() override { make_scratch_root("qe2e", true); }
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
    static const std::string waiter =
        "my ($dir, $bin) = @ARGV; my $pid = fork;"
        "if (!$pid) { open(my $f, '>', \"$dir/pid\"); print $f $$; close $f; exec {$bin} $bin; exit 127 }"
        "waitpid($pid, 0); my $s = $?; open(my $h, '>', \"$dir/how\");"
        "print $h (($s & 127) ? 'signal ' . ($s & 127) : 'exit ' . ($s >> 8)); close $h;"
        "exit(($s & 127) ? 128 + ($s & 127) : $s >> 8);";
    if (!otherrun) otherrun = run_.string();
    std::ofstream script(root_ / "session.sh");
    const std::string r = shell_quote(root_.string());
    script << "cd " << shell_quote(start_.string()) << " || exit 1\n"
           << "stty -g > " << r << "/before\n"
           << "OTHERRUN=" << shell_quote(*otherrun) << " perl -e " << shell_quote(waiter) << " "
           << r << " " << shell_quote(binary) << "\n"
           << "status=$?\n"
           << "stty -g > " << r << "/after\n"
           << "echo ended\n"
           << "echo $status > " << r << "/status\n"
           << "exec sleep 600\n";
    script.close();
    session_.emplace("sh " + shell_quote((root_ / "session.sh").string()), width, 25);
  }
  tmux_session& pane() { return *session_; }

  std::string status() {
    const auto s = wait_for_file(root_ / "status");
    return s ? s->substr(0, s->find('\n')) : "(no status)";
  }
  void send_signal(int sig) {
    const auto pid = wait_for_file(root_ / "pid");
    ASSERT_TRUE(pid);
    ASSERT_EQ(kill(std::stoi(*pid), sig), 0);
  }
  void expect_terminal_modes_restored() {
    const auto before = read_bytes(root_ / "before");
    const auto after = read_bytes(root_ / "after");
    ASSERT_TRUE(before && after);
    EXPECT_FALSE(before->empty());
    EXPECT_EQ(*before, *after);
  }

  std::optional<tmux_session> session_;
};

TEST_F(editor_e2e, full_session_saves_the_records_and_leaves_the_closing_lines) {
  write_file("BACKUP.EXE", "MZ");
  write_file("BACKUP.QTV", "4\r\nold\r\n");
  write_file("menu.com", "MZ");
  start(std::nullopt);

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
  EXPECT_EQ(read_bytes(run_ / "MENU.QTV"), "1\r\nx\r\n");
  EXPECT_EQ(run_names(),
            (std::set<std::string>{"BACKUP.EXE", "BACKUP.QTV", "menu.com", "MENU.QTV"}));
  std::string attr(16, '\0');
  const ssize_t n =
      getxattr((run_ / "MENU.QTV").c_str(), "user.DOSATTRIB", attr.data(), attr.size());
  if (n >= 0 || errno != ENOTSUP) {
    ASSERT_GE(n, 0) << std::strerror(errno);
    attr.resize(static_cast<std::size_t>(n));
    EXPECT_EQ(attr, std::string("0x2", 4));  // hidden alone
  }
  expect_terminal_modes_restored();

  // The closing lines stay on the terminal and the shell goes on at row 8.
  ASSERT_TRUE(pane().wait_for("ended"));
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
  ASSERT_GE(lines.size(), log_note ? 10u : 8u) << pane().capture();
  EXPECT_EQ(lines[log_note ? 9 : 7], "ended");
  EXPECT_EQ(pane().capture().find("Quintavo v1.4 by KESTOB"), std::string::npos)
      << pane().capture();

  // In their colours: the marked words stand apart from the cyan text around them.
  const auto coloured = lines_of(pane().capture(true));
  ASSERT_GE(coloured.size(), 3u);
  const std::string& thanx = coloured[2];
  const auto product = thanx.find("Quintavo");
  ASSERT_NE(product, std::string::npos) << thanx;
  EXPECT_NE(thanx.find("36m"), std::string::npos) << thanx;  // cyan
  EXPECT_NE(thanx.substr(0, product).rfind('\x1b'), std::string::npos)
      << "no colour change before the product name: " << thanx;
}

TEST_F(editor_e2e, every_ending_restores_the_terminal_and_gives_its_status) {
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

// As the core utilities do: output that cannot be written is a message and a failure, not 0.
TEST(editor_command_line, help_and_version_that_cannot_be_written_say_so_and_fail) {
  struct case_ {
    std::string arguments;
    std::string redirection;
    std::string err;
    int status;
  };
  const std::vector<case_> cases = {
      {"--help", ">/dev/full", "quintavo: writing the help: No space left on device\n", 101},
      {"--version", ">/dev/full", "quintavo: writing the version: No space left on device\n", 101},
      {"--help", ">&-", "quintavo: writing the help: Bad file descriptor\n", 6},
      {"--version", ">&-", "quintavo: writing the version: Bad file descriptor\n", 6},
  };
  char pattern[] = "/tmp/qe2e-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path err = fs::path(pattern) / "err";
  for (const case_& c : cases) {
    SCOPED_TRACE(c.arguments + " " + c.redirection);
    const auto result = run_command(shell_quote(binary) + " " + c.arguments + " " + c.redirection +
                                    " 2>" + err.string() + " </dev/null; echo $?");
    EXPECT_EQ(result.output, std::to_string(c.status) + "\n");
    std::ifstream e(err);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(e), {}), c.err);
  }
  fs::remove_all(pattern);
}

}  // namespace
}  // namespace quintavo::e2e
