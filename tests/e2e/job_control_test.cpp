// SPDX-License-Identifier: GPL-3.0-or-later
// Job control as a user meets it: the editor run from an interactive shell in tmux, stopped
// and continued in a field, in the notice, in the comment field and at the prompt; each time
// the screen comes back cell for cell and the keys go on as if nothing had happened.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/scratch_root.h"
#include "support/tmux_session.h"

namespace quintavo::e2e {
namespace {

namespace fs = std::filesystem;

const std::string binary = QUINTAVO_BINARY;

bool eventually(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

// A cell as it is seen: a blank's foreground and boldness cannot be seen, so they are left out
// (whether a blank was written or erased is the output's own choice).
struct seen_cell {
  std::string ch = " ";
  int fg = -1, bg = -1;
  bool bold = false, reverse = false, underline = false;
  bool operator==(const seen_cell& o) const {
    const bool blank = ch == " ";
    return ch == o.ch && bg == o.bg && reverse == o.reverse && underline == o.underline &&
           (blank || (fg == o.fg && bold == o.bold));
  }
};

// Parses `capture-pane -e -p` output; tmux carries the style from one line to the next.
std::vector<std::vector<seen_cell>> cells_of(const std::string& text) {
  std::vector<std::vector<seen_cell>> rows(1);
  seen_cell style;
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      rows.emplace_back();
      ++i;
    } else if (c == 0x1b && i + 1 < text.size() && text[i + 1] == '[') {
      const std::size_t end = text.find('m', i);
      if (end == std::string::npos) break;
      std::vector<int> p;
      std::stringstream params(text.substr(i + 2, end - i - 2));
      for (std::string item; std::getline(params, item, ';');)
        p.push_back(item.empty() ? 0 : std::stoi(item));
      if (p.empty()) p.push_back(0);
      for (std::size_t k = 0; k < p.size(); ++k) {
        const int v = p[k];
        if (v == 0)
          style = seen_cell{};
        else if (v == 1)
          style.bold = true;
        else if (v == 22)
          style.bold = false;
        else if (v == 4)
          style.underline = true;
        else if (v == 24)
          style.underline = false;
        else if (v == 7)
          style.reverse = true;
        else if (v == 27)
          style.reverse = false;
        else if (v >= 30 && v <= 37)
          style.fg = v - 30;
        else if (v >= 90 && v <= 97)
          style.fg = v - 90 + 8;
        else if (v == 39)
          style.fg = -1;
        else if (v >= 40 && v <= 47)
          style.bg = v - 40;
        else if (v >= 100 && v <= 107)
          style.bg = v - 100 + 8;
        else if (v == 49)
          style.bg = -1;
        else if ((v == 38 || v == 48) && k + 2 < p.size() && p[k + 1] == 5) {
          (v == 38 ? style.fg : style.bg) = p[k + 2];
          k += 2;
        }
      }
      i = end + 1;
    } else {
      const std::size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
      seen_cell cell = style;
      cell.ch = text.substr(i, length);
      rows.back().push_back(cell);
      i += length;
    }
  }
  // Trailing blanks in the default colours are not sent by tmux.
  for (auto& row : rows)
    while (!row.empty() && row.back() == seen_cell{}) row.pop_back();
  while (!rows.empty() && rows.back().empty()) rows.pop_back();
  return rows;
}

// Empty when the two captures show the same cells; otherwise the first cell that differs.
std::string difference(const std::string& got, const std::string& wanted) {
  const auto a = cells_of(got);
  const auto b = cells_of(wanted);
  for (std::size_t row = 0; row < std::max(a.size(), b.size()); ++row) {
    const std::vector<seen_cell> none;
    const auto& x = row < a.size() ? a[row] : none;
    const auto& y = row < b.size() ? b[row] : none;
    for (std::size_t column = 0; column < std::max(x.size(), y.size()); ++column) {
      const seen_cell p = column < x.size() ? x[column] : seen_cell{};
      const seen_cell q = column < y.size() ? y[column] : seen_cell{};
      if (!(p == q))
        return "column " + std::to_string(column + 1) + " row " + std::to_string(row + 1) +
               ": got '" + p.ch + "' fg " + std::to_string(p.fg) + " bg " + std::to_string(p.bg) +
               ", want '" + q.ch + "' fg " + std::to_string(q.fg) + " bg " + std::to_string(q.bg);
    }
  }
  return "";
}

enum class stop_by {
  stop_request,          // kill -TSTP, then fg
  stop_signal,           // kill -STOP, then fg
  stop_signal_continue,  // kill -STOP, kill -CONT (now in the background), then fg
  suspend_character,     // the terminal's suspend character typed (Ctrl-Z), then fg
};

std::string name_of(stop_by how) {
  switch (how) {
    case stop_by::stop_request: return "TSTP_then_fg";
    case stop_by::stop_signal: return "STOP_then_fg";
    case stop_by::stop_signal_continue: return "STOP_then_CONT_then_fg";
    case stop_by::suspend_character: return "CtrlZ_then_fg";
  }
  return "?";
}

class job_control : public scratch_root<::testing::TestWithParam<stop_by>> {
 protected:
  void SetUp() override {
    if (run_command("command -v tmux >/dev/null && command -v bash >/dev/null && echo yes")
            .output != "yes\n")
      GTEST_SKIP()
          << "tmux and bash are needed: the job-control test runs the editor from an interactive shell";
    // Without erasing in colour (bce), every coloured blank is written and so can be read back:
    // tmux's capture does not show the colour of an erased cell.
    if (run_command("infocmp tmux-256color >/dev/null 2>&1 && echo yes").output != "yes\n")
      GTEST_SKIP() << "no terminfo entry for tmux-256color";
    ASSERT_NO_FATAL_FAILURE(make_scratch_root("qjob", false));
    write_bytes(run_ / "A.EXE", "MZ");
    write_bytes(run_ / "A.QTV", "4\r\nold\r\n");
    // The shell's own line editor stays out of the modes the editor is checked on.
    std::ofstream(root_ / "inputrc") << "set enable-bracketed-paste off\n";
    // No history file: the shell would write it while the scratch root is being removed.
    std::ofstream(root_ / "rc") << "PS1='$ '\nunset HISTFILE\n";
  }
  void TearDown() override {
    if (!root_.empty()) {
      kill_sessions_led_by(tmux(list_pane_pids));
      tmux("kill-server");
      remove_scratch_root();
    }
  }

  std::string tmux(const std::string& arguments) const {
    return run_command(tmux_program("-S " + shell_quote((root_ / socket_).string())) + " " +
                       arguments + " 2>/dev/null")
        .output;
  }
  std::string display(const std::string& format) const {
    std::string out = tmux("display -p " + shell_quote(format));
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  std::string screen() const { return tmux("capture-pane -e -p -N"); }
  bool shows(const std::string& text) const {
    return tmux("capture-pane -p").find(text) != std::string::npos;
  }
  void type(const std::string& text) { tmux("send-keys -l -- " + shell_quote(text)); }
  void press(const std::string& key) { tmux("send-keys -- " + shell_quote(key)); }
  std::string output() const { return read_bytes(root_ / "output").value_or(""); }

  void start_shell() {
    std::string environment =
        "env -i PATH=/usr/bin:/bin HOME=" + shell_quote(root_.string()) +
        " TERM=tmux-256color LC_ALL=C.UTF-8 INPUTRC=" + shell_quote((root_ / "inputrc").string());
    for (const char* passed : {"ASAN_OPTIONS", "UBSAN_OPTIONS"})
      if (const char* value = std::getenv(passed))
        environment += std::string(" ") + passed + "=" + shell_quote(value);
    const std::string shell =
        environment + " bash --noprofile --rcfile " + shell_quote((root_ / "rc").string()) + " -i";
    // exec: the pane's process is the interactive bash itself, the editor's parent.
    tmux("new-session -d -x 80 -y 25 " + shell_quote("exec " + shell));
    tmux("pipe-pane -o " + shell_quote("cat >> " + shell_quote((root_ / "output").string())));
    ASSERT_TRUE(eventually([&] { return shows("$"); })) << tmux("capture-pane -p");
  }

  // The editor: the one child of the pane's bash.
  pid_t editor_pid() const {
    const std::string shell = display("#{pane_pid}");
    const std::string children =
        read_bytes("/proc/" + shell + "/task/" + shell + "/children").value_or("");
    return children.empty() ? -1 : std::stoi(children);
  }
  static char state_of(pid_t pid) {
    const std::string stat = read_bytes("/proc/" + std::to_string(pid) + "/stat").value_or("");
    const std::size_t close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
  }
  // Waits until the screen stops changing, so that a snapshot is not taken half-drawn.
  std::string settled_screen() {
    std::string last = screen();
    eventually([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      std::string now = screen();
      const bool same = now == last;
      last = std::move(now);
      return same;
    });
    return last;
  }

  // Private modes the editor had on when it was stopped, with their last action in `bytes`.
  static std::map<int, char> last_actions(const std::string& bytes) {
    std::map<int, char> last;
    const std::regex private_mode("\033\\[\\?([0-9;]+)([hlrs])");
    for (auto it = std::sregex_iterator(bytes.begin(), bytes.end(), private_mode);
         it != std::sregex_iterator(); ++it) {
      std::stringstream modes((*it)[1].str());
      for (std::string mode; std::getline(modes, mode, ';');)
        last[std::stoi(mode)] = (*it)[2].str()[0];
    }
    return last;
  }

  void stop_and_resume(stop_by how, const std::string& where) {
    SCOPED_TRACE(where);
    const std::string before = settled_screen();
    const std::string cursor = display("#{cursor_x} #{cursor_y} #{cursor_flag}");
    const std::string all_before = output();
    const pid_t pid = editor_pid();
    ASSERT_GT(pid, 0);

    if (how == stop_by::suspend_character)
      press(suspend_key_);
    else
      ASSERT_EQ(::kill(pid, how == stop_by::stop_request ? SIGTSTP : SIGSTOP), 0);
    ASSERT_TRUE(eventually([&] { return state_of(pid) == 'T'; })) << "not stopped";
    ASSERT_TRUE(eventually([&] {
      return output().find("Stopped", all_before.size()) != std::string::npos;
    })) << "the shell did not see the stop:\n"
        << tmux("capture-pane -p");
    if (how == stop_by::stop_request || how == stop_by::suspend_character) {
      // As on exit: the shell's screen, no mouse reporting, a visible cursor, every mode off.
      EXPECT_EQ(display("#{alternate_on} #{mouse_any_flag} #{cursor_flag}"), "0 0 1");
      const std::string all = output();
      const std::size_t start = editor_start_;
      const std::size_t stopped = all.find("Stopped", all_before.size());
      const auto set = last_actions(all.substr(start, all_before.size() - start));
      const auto reset = last_actions(all.substr(all_before.size(), stopped - all_before.size()));
      for (const auto& [mode, action] : set) {
        // Keypad, mouse reporting, Alt keys, the alternate screen, bracketed paste.
        if (action != 'h' ||
            !std::set<int>{1, 1000, 1002, 1003, 1006, 1036, 1049, 2004}.count(mode))
          continue;
        const auto found = reset.find(mode);
        EXPECT_TRUE(found != reset.end() && (found->second == 'l' || found->second == 'r'))
            << "mode " << mode << " left on while stopped";
      }
      EXPECT_TRUE(set.count(1049) && set.count(1036))
          << "the editor's modes were not seen being set";
    }
    if (how == stop_by::stop_signal_continue) {
      ASSERT_TRUE(eventually([&] { return shows("$"); }));
      ASSERT_EQ(::kill(pid, SIGCONT), 0);
      // In the background it may not take the terminal: it stops again at its first try.
      ASSERT_TRUE(eventually([&] { return state_of(pid) == 'T'; }))
          << "it goes on in the background";
    }

    type("fg");
    press("Enter");
    // A continue that finds the editor in the background sets it up twice: wait for the last.
    EXPECT_TRUE(eventually([&] {
      return difference(screen(), before).empty() &&
             display("#{cursor_x} #{cursor_y} #{cursor_flag}") == cursor;
    })) << "not repainted: "
        << difference(screen(), before) << "\n"
        << tmux("capture-pane -p");
    EXPECT_EQ(display("#{cursor_x} #{cursor_y} #{cursor_flag}"), cursor);
    EXPECT_EQ(display("#{alternate_on} #{mouse_any_flag} #{keypad_cursor_flag}"), "1 1 1");
  }

  // Starts the editor from the shell, after `before` (a command of the shell's, or nothing).
  void start_editor(const std::string& before = "") {
    start_shell();
    type(before + "cd " + root_.string() + " && OTHERRUN=" + run_.string() + " " + binary);
    ASSERT_TRUE(eventually(
        [&] { return output().find(binary.substr(binary.size() - 8)) != std::string::npos; }));
    editor_start_ = output().size();
    press("Enter");
    ASSERT_TRUE(eventually([&] { return shows("Enter the User Level needed to Execute A.EXE"); }))
        << tmux("capture-pane -p");
  }

  std::size_t editor_start_ = 0;  // where the editor's output begins
  // A server of its own for each run: a killed server may still hold its socket a moment.
  std::string socket_ = "socket";
  std::string suspend_key_ = "C-z";
};

TEST_P(job_control, the_screen_comes_back_cell_for_cell_and_typing_goes_on) {
  const stop_by how = GetParam();
  ASSERT_NO_FATAL_FAILURE(start_editor());

  type("11");
  ASSERT_TRUE(eventually([&] { return shows("User Level 11"); })) << tmux("capture-pane -p");
  stop_and_resume(how, "in the level field");

  press("Enter");  // out of range: the notice
  ASSERT_TRUE(eventually([&] { return shows("The number you entered is out of range."); }))
      << tmux("capture-pane -p");
  stop_and_resume(how, "in the notice");
  press("Enter");
  ASSERT_TRUE(eventually([&] { return !shows("out of range"); })) << tmux("capture-pane -p");
  type("3");  // replaces the "11" of the new attempt
  ASSERT_TRUE(eventually([&] { return shows("User Level 3"); })) << tmux("capture-pane -p");
  press("Enter");

  ASSERT_TRUE(eventually([&] { return shows("Enter the Comment for A.EXE"); }))
      << tmux("capture-pane -p");
  type("ab");
  ASSERT_TRUE(eventually([&] { return shows("ab"); })) << tmux("capture-pane -p");
  stop_and_resume(how, "in the comment field");
  type("c");
  press("Enter");

  ASSERT_TRUE(eventually([&] { return shows("-> Enter to Accept"); })) << tmux("capture-pane -p");
  stop_and_resume(how, "at the prompt");
  EXPECT_EQ(read_bytes(run_ / "A.QTV").value_or(""), "4\r\nold\r\n") << "saved by the stop";
  press("Enter");

  ASSERT_TRUE(eventually([&] { return shows("Thanx for Using"); })) << tmux("capture-pane -p");
  type("echo \"status $?\"");
  press("Enter");
  EXPECT_TRUE(eventually([&] { return shows("status 0"); })) << tmux("capture-pane -p");
  EXPECT_EQ(read_bytes(run_ / "A.QTV").value_or(""), "3\r\nabc\r\n");
}

INSTANTIATE_TEST_SUITE_P(ways, job_control,
                         ::testing::Values(stop_by::stop_request, stop_by::stop_signal,
                                           stop_by::stop_signal_continue,
                                           stop_by::suspend_character),
                         [](const auto& info) { return name_of(info.param); });

// The terminal's own suspend character, as stty sets it: another one suspends instead of
// Ctrl-Z, and with none Ctrl-Z is a control key the fields ignore.
using suspend_setting = job_control;

TEST_P(suspend_setting, stty_susp_is_honoured) {
  const struct {
    std::string stty;
    std::string suspend_key;  // empty: none
  } cases[] = {{"stty susp ^X; ", "C-x"}, {"stty susp undef; ", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stty);
    kill_sessions_led_by(tmux(list_pane_pids));
    tmux("kill-server");
    socket_ += "+";
    std::filesystem::remove(root_ / "output");
    ASSERT_NO_FATAL_FAILURE(start_editor(c.stty));
    type("11");
    ASSERT_TRUE(eventually([&] { return shows("User Level 11"); })) << tmux("capture-pane -p");
    const std::string before = settled_screen();
    press("C-z");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_NE(state_of(editor_pid()), 'T') << "Ctrl-Z stopped it";
    EXPECT_EQ(difference(settled_screen(), before), "");
    if (!c.suspend_key.empty()) {
      suspend_key_ = c.suspend_key;
      stop_and_resume(stop_by::suspend_character, "in the level field");
    }
    press("BSpace");
    press("BSpace");
    type("3");
    press("Enter");
    ASSERT_TRUE(eventually([&] { return shows("Enter the Comment for A.EXE"); }))
        << tmux("capture-pane -p");
    press("Enter");
    ASSERT_TRUE(eventually([&] { return shows("-> Enter to Accept"); }));
    press("Enter");
    ASSERT_TRUE(eventually([&] { return shows("Thanx for Using"); })) << tmux("capture-pane -p");
    EXPECT_EQ(read_bytes(run_ / "A.QTV").value_or(""), "3\r\nold\r\n");
    write_bytes(run_ / "A.QTV", "4\r\nold\r\n");
  }
}

INSTANTIATE_TEST_SUITE_P(ways, suspend_setting, ::testing::Values(stop_by::suspend_character),
                         [](const auto& info) { return name_of(info.param); });

// The suspend character is one of the few things a window too small still takes.
using too_small_window = job_control;

TEST_P(too_small_window, the_suspend_character_still_suspends) {
  ASSERT_NO_FATAL_FAILURE(start_editor());
  const std::string before = settled_screen();
  tmux("resize-window -x 60 -y 20");
  ASSERT_TRUE(eventually([&] { return shows("The window is 60x20: it needs at least 80x22"); }))
      << tmux("capture-pane -p");
  const pid_t pid = editor_pid();
  ASSERT_GT(pid, 0);
  press("C-z");
  ASSERT_TRUE(eventually([&] { return state_of(pid) == 'T'; })) << "not stopped";
  ASSERT_TRUE(eventually([&] { return shows("Stopped"); })) << tmux("capture-pane -p");
  type("fg");
  press("Enter");
  EXPECT_TRUE(eventually([&] { return shows("The window is 60x20: it needs at least 80x22"); }))
      << tmux("capture-pane -p");
  tmux("resize-window -x 80 -y 25");
  EXPECT_TRUE(eventually([&] { return difference(screen(), before).empty(); }))
      << difference(screen(), before);
  press("Escape");
  press("Escape");
  press("Escape");
  ASSERT_TRUE(eventually([&] { return shows("Thanx for Using"); })) << tmux("capture-pane -p");
  EXPECT_EQ(read_bytes(run_ / "A.QTV").value_or(""), "4\r\nold\r\n");
}

INSTANTIATE_TEST_SUITE_P(ways, too_small_window, ::testing::Values(stop_by::suspend_character),
                         [](const auto& info) { return name_of(info.param); });

}  // namespace
}  // namespace quintavo::e2e
