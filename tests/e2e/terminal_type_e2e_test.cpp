// SPDX-License-Identifier: GPL-3.0-or-later
// The editor under other terminal types than xterm's: an entry whose strings carry padding
// ("$<5>") shows what xterm-256color shows and never the padding, on every way out too; a TERM
// that names no terminal is refused with its name and value.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "support/scratch_root.h"
#include "support/tmux_session.h"

namespace quintavo::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool have_terminfo(const std::string& term, const std::string& environment = "") {
  return run_command("env " + environment + " infocmp " + shell_quote(term) +
                     " >/dev/null 2>&1; echo $?")
             .output == "0\n";
}

// vt100 without flow control: its padding is due, as pad characters.
constexpr const char* no_flow_control_entry =
    "vt100-no-xon|vt100 without XON/XOFF flow control,\n"
    "\txon@, use=vt100,\n";

class terminal_type_e2e : public scratch_root<> {
 protected:
  void SetUp() override { make_scratch_root("qterm", true); }
  void TearDown() override {
    session_.reset();
    remove_scratch_root();
  }

  // `environment` (env's arguments) for the editor's own entry, compiled into the test's own
  // terminfo directory; empty when tic cannot build it.
  std::string own_entry_environment() {
    const fs::path source = root_ / "entry.ti";
    write_bytes(source, no_flow_control_entry);
    const fs::path database = root_ / "terminfo";
    const auto built = run_command("tic -o " + shell_quote(database.string()) + " " +
                                   shell_quote(source.string()) + " >/dev/null 2>&1; echo $?");
    return built.output == "0\n" ? "TERMINFO=" + shell_quote(database.string()) : "";
  }

  // The editor started by a shell, `environment` given to env before the editor's own; its
  // output recorded from the first byte, its pid, status, standard error and the terminal
  // modes before and after kept.
  void start(const std::string& environment) {
    session_.reset();
    for (const char* name : {"go", "output", "pid", "status", "stderr", "before", "after"})
      fs::remove(root_ / name);
    const std::string r = shell_quote(root_.string());
    std::ofstream script(root_ / "session.sh");
    script << "cd " << shell_quote(start_.string()) << " || exit 1\n"
           << "while [ ! -e " << r << "/go ]; do sleep 0.02; done\n"
           << "stty -g > " << r << "/before\n"
           << exec_writing_pid(root_ / "pid") << "env " << environment
           << " OTHERRUN=" << shell_quote(run_.string()) << " " << shell_quote(QUINTAVO_BINARY)
           << " 2> " << r << "/stderr\n"
           << "status=$?\n"
           << "stty -g > " << r << "/after\n"
           << "echo $status > " << r << "/status\n"
           << "exec sleep 600\n";
    script.close();
    session_.emplace("sh " + shell_quote((root_ / "session.sh").string()), 80, 25);
    session_->record_output(root_ / "output");
    write_bytes(root_ / "go", "\n");
  }
  tmux_session& pane() { return *session_; }

  std::string status() {
    const auto s = wait_for_file(root_ / "status");
    return s ? s->substr(0, s->find('\n')) : "(no status)";
  }
  // What the editor wrote, once it has ended and the recording has caught up.
  std::string output() {
    status();
    return read_when_quiet(root_ / "output");
  }
  void expect_terminal_modes_restored() {
    const auto before = read_bytes(root_ / "before");
    const auto after = read_bytes(root_ / "after");
    ASSERT_TRUE(before && after);
    EXPECT_FALSE(before->empty());
    EXPECT_EQ(*before, *after) << "stty settings differ";
  }

  // The pane once `expected` (when given) or once it has stopped changing; as it is at the
  // timeout otherwise.
  std::string screen(const std::optional<std::string>& expected) {
    std::string last = pane().capture();
    for (int i = 0; i < 100; ++i) {
      std::this_thread::sleep_for(100ms);
      std::string now = pane().capture();
      if (expected ? now == *expected : now == last) return now;
      last = std::move(now);
    }
    return last;
  }

  // The rows from the first closing line to the last that is not blank: where they stand
  // depends on whether the terminal type has an alternate screen.
  static std::string closing_lines(const std::string& pane) {
    const std::size_t first = pane.find("No .EXE");
    if (first == std::string::npos) return pane;
    std::string lines = pane.substr(first);
    while (!lines.empty() && (lines.back() == '\n' || lines.back() == ' ')) lines.pop_back();
    return lines;
  }

  // One program edited from start to end: the screens at the level field and at the prompt
  // with the new comment, each once it matches `expected`, when given, or once it has
  // settled; then the closing lines left after the editor has gone.
  std::vector<std::string> edit_one_program(const std::string& environment,
                                            const std::vector<std::string>& expected = {}) {
    write_bytes(run_ / "A.EXE", "MZ");
    write_bytes(run_ / "A.QTV", "4\r\nold comment\r\n");
    start(environment);
    std::vector<std::string> screens;
    const auto take = [&](std::string_view shown) {
      EXPECT_TRUE(pane().wait_for(shown)) << shown << " not shown:\n" << pane().capture();
      const std::size_t i = screens.size();
      screens.push_back(screen(i < expected.size() ? std::optional(expected[i]) : std::nullopt));
    };
    take("Enter the User Level needed to Execute A.EXE");
    pane().type("7");
    pane().press("Enter");
    EXPECT_TRUE(pane().wait_for("Enter the Comment for A.EXE")) << pane().capture();
    pane().type("new");
    pane().press("Enter");
    take("-> Enter to Accept");
    pane().press("Enter");
    EXPECT_EQ(status(), "0") << pane().capture() << read_bytes(root_ / "stderr").value_or("");
    EXPECT_TRUE(pane().wait_for("Thanx for Using Quintavo")) << pane().capture();
    screens.push_back(closing_lines(screen(std::nullopt)));
    EXPECT_EQ(read_bytes(run_ / "A.QTV"), "7\r\nnew\r\n");
    expect_terminal_modes_restored();
    return screens;
  }

  // The editor at its level field ended by SIGUSR1: the panes before and after.
  std::pair<std::string, std::string> ended_by_a_signal(const std::string& environment) {
    write_bytes(run_ / "A.EXE", "MZ");
    start(environment);
    EXPECT_TRUE(pane().wait_for("Enter the User Level needed to Execute A.EXE"))
        << pane().capture();
    std::string before = screen(std::nullopt);
    const int pid = read_pid_file(root_ / "pid");
    EXPECT_GT(pid, 0);
    if (pid > 0) {
      EXPECT_EQ(::kill(pid, SIGUSR1), 0);
    }
    EXPECT_EQ(status(), std::to_string(128 + SIGUSR1));
    expect_terminal_modes_restored();
    output();
    return {std::move(before), pane().capture()};
  }

  std::optional<tmux_session> session_;
};

struct padded_case {
  const char* term;
  const char* locale;
  bool own_entry;  // the entry without flow control, from the test's own terminfo directory
};

void PrintTo(const padded_case& c, std::ostream* os) { *os << c.term << " in " << c.locale; }

const padded_case padded_cases[] = {
    {"vt100", "C.UTF-8", false},  // padding in cup, el, clear, cuf1, sgr0 and sgr
    {"vt102", "C.UTF-8", false},
    {"vt220", "C", false},  // in sgr and in the line set's switches, which the C locale uses
    {"vt100-no-xon", "C.UTF-8", true},
};

TEST_F(terminal_type_e2e, padding_in_the_terminal_entry_is_never_shown) {
  std::map<std::string, std::vector<std::string>> reference;  // by locale
  const std::string own = own_entry_environment();
  for (const padded_case& c : padded_cases) {
    SCOPED_TRACE(::testing::PrintToString(c));
    const std::string locale = std::string("LC_ALL=") + c.locale;
    if (c.own_entry ? own.empty() : !have_terminfo(c.term)) {
      ADD_FAILURE() << "no terminfo entry for " << c.term << " (tic and ncurses-base needed)";
      continue;
    }
    if (!reference.contains(c.locale)) {
      reference[c.locale] = edit_one_program(locale + " TERM=xterm-256color");
      for (const std::string& s : reference[c.locale]) ASSERT_EQ(s.find("$<"), std::string::npos);
    }
    const std::vector<std::string>& expected = reference[c.locale];
    const std::vector<std::string> screens =
        edit_one_program(locale + " TERM=" + c.term + (c.own_entry ? " " + own : ""), expected);
    ASSERT_EQ(screens.size(), expected.size());
    for (std::size_t i = 0; i < screens.size(); ++i) {
      EXPECT_EQ(screens[i].find("$<"), std::string::npos) << "screen " << i << ":\n" << screens[i];
      EXPECT_EQ(screens[i], expected[i]) << "screen " << i;
    }
    const std::string bytes = output();
    EXPECT_FALSE(bytes.empty());
    EXPECT_EQ(bytes.find("$<"), std::string::npos) << "padding sent as text";
    // Without flow control the padding is honoured with pad characters (NUL).
    if (c.own_entry) {
      EXPECT_NE(bytes.find('\0'), std::string::npos) << "no pad characters";
    }
  }
}

TEST_F(terminal_type_e2e, a_fatal_signal_resets_a_padded_terminal_without_showing_the_padding) {
  const std::string own = own_entry_environment();
  ASSERT_FALSE(own.empty()) << "tic could not build the test's terminfo entry";
  ASSERT_TRUE(have_terminfo("vt100")) << "no terminfo entry for vt100 (ncurses-base)";
  for (const std::string& environment : {std::string("TERM=vt100"), "TERM=vt100-no-xon " + own}) {
    SCOPED_TRACE(environment);
    // Without an alternate screen the editor's screen stays: the reset adds nothing to it.
    const auto [before, after] = ended_by_a_signal("LC_ALL=C.UTF-8 " + environment);
    EXPECT_NE(before.find("Enter the User Level needed to Execute A.EXE"), std::string::npos);
    EXPECT_EQ(after, before);
    EXPECT_EQ(after.find("$<"), std::string::npos) << after;
    const std::string bytes = output();
    EXPECT_EQ(bytes.find("$<"), std::string::npos) << "padding sent as text";
    // The prebuilt reset went out: it begins with CAN.
    EXPECT_NE(bytes.find('\x18'), std::string::npos) << "no reset sent";
  }
}

TEST_F(terminal_type_e2e, a_term_that_names_no_terminal_is_refused_naming_it) {
  const struct {
    const char* environment;
    const char* line;
  } cases[] = {
      {"-u TERM", "quintavo: cannot open the terminal: TERM is not set\n"},
      {"TERM=", "quintavo: cannot open the terminal: TERM is empty\n"},
      {"TERM=no-such-terminal",
       "quintavo: cannot open the terminal: unknown terminal type 'no-such-terminal' (TERM)\n"},
      {"TERM='vt100 '",
       "quintavo: cannot open the terminal: unknown terminal type 'vt100 ' (TERM)\n"},
  };
  write_bytes(run_ / "A.EXE", "MZ");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.environment);
    start(c.environment);
    EXPECT_EQ(status(), "1");
    EXPECT_EQ(read_bytes(root_ / "stderr"), c.line);
    EXPECT_EQ(output(), "") << "something was sent to the terminal";
    expect_terminal_modes_restored();
  }
}

}  // namespace
}  // namespace quintavo::e2e
