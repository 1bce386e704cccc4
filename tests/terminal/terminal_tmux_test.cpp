// SPDX-License-Identifier: GPL-3.0-or-later
// The ncurses backend in a real terminal emulator: the demo driver runs in a private tmux
// server; the test reads the screen back with its colours, sends keys and mouse reports,
// and checks that every way out leaves the terminal as it was.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "screen/keys.h"
#include "support/tmux_session.h"

#ifndef TERMINAL_DEMO
#error "TERMINAL_DEMO must name the demo driver"
#endif

namespace {

namespace fs = std::filesystem;

// Wraps text as one shell word. Inside single quotes only the quote itself is special, so it
// becomes close, escaped quote, reopen: it's turns into 'it'\''s'. The result can be quoted again,
// as start does for the path inside its pipe-pane command.
std::string quote(const std::string& s) {
  std::string out = "'";
  for (const char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Returns what the command writes to standard output and drops its exit status, so callers that
// care about success make the command print something. A pipe that cannot be opened gives an empty
// string, the same as a silent command.
std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

// A missing file reads as empty text, so tests can poll files that the pane's shell has not
// created yet.
std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool have_tmux() { return run("command -v tmux 2>/dev/null").find("tmux") != std::string::npos; }
// The output of infocmp is thrown away; "yes" is echoed when it exits with zero, which turns the
// status into text that run can return.
bool have_terminfo(const std::string& term) {
  return run("infocmp " + quote(term) + " >/dev/null 2>&1 && echo yes").find("yes") !=
         std::string::npos;
}

// A cell as tmux shows it: its character and colours (ANSI numbers 0-15, -1 the default).
struct styled_cell {
  // One character as UTF-8, up to four bytes. The defaults describe a blank cell, which is also
  // what at() returns for a position off the screen.
  std::string ch = " ";
  int fg = -1;
  int bg = -1;
  bool bold = false;
  bool reverse = false;
  bool line_set = false;  // drawn in the alternate character set
};

// Parses `capture-pane -e -p` output; tmux carries the style from one line to the next.
std::vector<std::vector<styled_cell>> parse_styled(const std::string& text) {
  // Starts with one row so that rows.back() is valid before the first line feed. Text that ends in
  // a line feed leaves an empty row at the end.
  std::vector<std::vector<styled_cell>> rows(1);
  // The running style. It lives outside the loop and is copied into each cell, so a setting holds
  // until a later sequence changes it; its own ch is never changed.
  styled_cell style;
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      rows.emplace_back();
      ++i;
    } else if (c == 0x0e || c == 0x0f) {
      // Shift Out (0x0e) selects the alternate character set and Shift In (0x0f) goes back.
      // Neither byte takes up a cell.
      style.line_set = c == 0x0e;
      ++i;
    } else if (c == 0x1b && i + 1 < text.size() && text[i + 1] == '[') {
      // A sequence is read as a colour or attribute setting that ends in m: for ESC [1;33m the
      // text between is "1;33", giving 1 and 33. An empty item counts as 0.
      const std::size_t end = text.find('m', i);
      std::vector<int> p;
      std::stringstream params(text.substr(i + 2, end - i - 2));
      std::string item;
      while (std::getline(params, item, ';')) p.push_back(item.empty() ? 0 : std::stoi(item));
      // ESC [m without parameters means the same as ESC [0m.
      if (p.empty()) p.push_back(0);
      for (std::size_t k = 0; k < p.size(); ++k) {
        const int v = p[k];
        if (v == 0) {
          // Parameter 0 resets colours and attributes but not the character set, which the shift
          // bytes control, so that flag is carried over the reset.
          const bool line_set = style.line_set;
          style = styled_cell{};
          style.line_set = line_set;
        } else if (v == 1) {
          style.bold = true;
        } else if (v == 22) {
          style.bold = false;
        } else if (v == 7) {
          style.reverse = true;
        } else if (v == 27) {
          style.reverse = false;
        } else if (v >= 30 && v <= 37) {
          style.fg = v - 30;
        } else if (v >= 90 && v <= 97) {
          // The bright range continues the numbering at 8: 93 becomes 11, bright yellow.
          style.fg = v - 90 + 8;
        } else if (v == 39) {
          style.fg = -1;
        } else if (v >= 40 && v <= 47) {
          style.bg = v - 40;
        } else if (v >= 100 && v <= 107) {
          style.bg = v - 100 + 8;
        } else if (v == 49) {
          style.bg = -1;
        } else if ((v == 38 || v == 48) && k + 2 < p.size() && p[k + 1] == 5) {
          (v == 38 ? style.fg : style.bg) = p[k + 2];
          // The form 38;5;n or 48;5;n uses three parameters. Without skipping the last two, the 5
          // and n would be read as settings of their own; an n of 1 would switch bold on.
          k += 2;
        }
      }
      i = end + 1;
    } else {
      // The lead byte gives the length of the UTF-8 sequence: 0xE2, which begins the box
      // characters, means three bytes. Taking the whole sequence as one cell keeps the index in
      // the row equal to the column less one.
      std::size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
      styled_cell cell = style;
      cell.ch = text.substr(i, length);
      rows.back().push_back(cell);
      i += length;
    }
  }
  return rows;
}

// VGA numbers have blue in bit 0 and red in bit 2, ANSI numbers the other way round; green (bit 1)
// and brightness (bit 3) stay put. So 0x0E, yellow, becomes low[6] + 8 = 3 + 8 = 11, and 4, red,
// becomes 1.
constexpr int vga_to_ansi(int vga) {
  constexpr int low[] = {0, 4, 2, 6, 1, 5, 3, 7};
  return low[vga & 7] + (vga & 8);
}

// What start() builds its shell script from. term and locale are quoted there; extra_env,
// arguments and shell_prefix go in as shell text, so they may hold several words and must bring
// their own quoting.
struct demo_options {
  std::string term = "xterm-256color";
  std::string locale = "C.UTF-8";
  std::string extra_env;
  std::string arguments;
  // Must end with its own separator, such as the semicolon in "trap '' USR1;", because the script
  // goes on straight after it with a while loop.
  std::string shell_prefix;  // run by the shell before the demo, e.g. a trap
  // The demo in a process group of its own in the foreground, as a job-control shell runs it,
  // so that a stop request can stop it (an orphaned group ignores it).
  bool own_job = false;
  int columns = 80;
  int rows = 25;
};

// Default options with one member changed. type_identity_t keeps the value out of template
// deduction, so T comes from the member alone and a string literal converts to std::string instead
// of clashing with it.
template <typename T>
demo_options with(T demo_options::*member, std::type_identity_t<T> value) {
  demo_options o;
  o.*member = std::move(value);
  return o;
}

// Each test gets its own folder and tmux server. SetUp makes the folder, start() launches the demo
// in a pane, and the helpers poll the screen or the files the script writes. A test that needs a
// second run calls TearDown and SetUp itself, since rc, after and output of the earlier run would
// otherwise still be there.
class tmux_demo : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping here leaves socket_ and dir_ empty. GoogleTest still calls TearDown after a skip,
    // which is why that method checks both.
    if (!have_tmux())
      GTEST_SKIP() << "tmux is not installed: the end-to-end test of the terminal backend needs it";
    static int counter = 0;
    // The process id separates test programs running at the same time, the counter separates the
    // sessions within one program.
    socket_ = "quintavo-terminal-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/quintavo-terminal-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }

  void TearDown() override {
    if (!socket_.empty()) {
      // The pane process ids must be fetched while the server still runs, as it is the one that
      // lists them; kill-server comes after.
      quintavo::e2e::kill_sessions_led_by(tmux_out(quintavo::e2e::list_pane_pids));
      run(tmux("kill-server") + " >/dev/null 2>&1");
    }
    // Comes last because the server's socket lies in this folder.
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // Only builds the command text; run or tmux_out executes it. The arguments are pasted in as
  // shell text, so callers quote whatever the shell must not split or expand.
  std::string tmux(const std::string& arguments) const {
    // The socket lives in the test's own folder, so it goes when the folder does.
    return quintavo::e2e::tmux_program("-S " + quote((dir_ / socket_).string())) + " " + arguments;
  }
  // Error output is dropped, so a failing tmux command gives an empty string, which a polling
  // condition simply sees as no match.
  std::string tmux_out(const std::string& arguments) const {
    return run(tmux(arguments) + " 2>/dev/null");
  }

  // Starts the pane, attaches the recorder, then releases the demo by creating "go". The script
  // leaves its results in the folder: before and after hold the stty settings around the run,
  // demo.pid the process id, stderr the messages and rc the exit status.
  void start(const demo_options& o) {
    // tcsetpgrp called from a background group raises SIGTTOU, whose default action would stop the
    // wrapper, so the signal is ignored around the call. It is set back to the default before exec
    // because an ignored signal stays ignored in the new program.
    static const std::string job_wrapper =
        "perl -MPOSIX -e " +
        quote(
            "$SIG{TTOU} = 'IGNORE'; setpgid(0, 0); tcsetpgrp(0, getpgrp()); $SIG{TTOU} = 'DEFAULT'; exec @ARGV") +
        " ";
    // In the script, rc and after are written under temporary names and then renamed, so once they
    // exist they are complete. after comes last, which lets wait_for_exit wait for it and then
    // read rc. The closing sleep keeps the pane alive so that its screen and modes can still be
    // queried after the demo ends.
    const std::string d = dir_.string();
    // The demo waits for "go" so that the output is recorded from its first byte.
    const std::string script =
        "cd " + quote(d) + "; ulimit -c 0; " + o.shell_prefix +
        " while [ ! -e go ]; do sleep 0.02; done; stty -g > before; env TERM=" + quote(o.term) +
        " LC_ALL=" + quote(o.locale) + " " + o.extra_env + " " +
        quintavo::e2e::exec_writing_pid(dir_ / "demo.pid") + (o.own_job ? job_wrapper : "") +
        quote(TERMINAL_DEMO) + " " + o.arguments +
        " 2> stderr; echo $? > rc.tmp; mv rc.tmp rc; stty -g > after.tmp; mv after.tmp after;" +
        " exec sleep 600";
    run(tmux("new-session -d -x " + std::to_string(o.columns) + " -y " + std::to_string(o.rows) +
             " " + quote(script)));
    // The output as it is written, for what the screen cannot show.
    run(tmux("pipe-pane -o " + quote("cat >> " + quote((dir_ / "output").string()))));
    // Must stay the last step: it ends the script's waiting loop, and by then pipe-pane has been
    // requested. The temporary stream closes the file at the end of the statement.
    std::ofstream(dir_ / "go").put('\n');
  }

  // Polls up to 500 times with 20 ms between, so at least ten seconds pass before it gives up. The
  // check after the loop catches a change made during the last pause.
  bool wait_for(const std::function<bool()>& done) {
    for (int i = 0; i < 500; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
  }

  // The screen as plain text, top row first. Without -N tmux drops trailing spaces, so a blank row
  // is an empty string.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    std::stringstream ss(tmux_out("capture-pane -p"));
    std::string line;
    while (std::getline(ss, line)) out.push_back(line);
    return out;
  }
  // Row 1-based; empty when the row is blank or beyond the pane.
  std::string line(int row) const {
    // Each call captures the screen anew; two calls in a row may see different states. Tests that
    // compare many cells take one styled() snapshot instead.
    const auto all = lines();
    return row >= 1 && row <= static_cast<int>(all.size()) ? all[static_cast<std::size_t>(row - 1)]
                                                           : "";
  }
  bool screen_contains(const std::string& text) const {
    return tmux_out("capture-pane -p").find(text) != std::string::npos;
  }
  // -e adds the colour sequences and -N keeps trailing spaces, so coloured blanks at the end of a
  // row get cells too.
  std::vector<std::vector<styled_cell>> styled() const {
    return parse_styled(tmux_out("capture-pane -e -p -N"));
  }
  // Column and row count from 1, as in the demo's mouse reports. Outside the captured text it
  // returns a default cell, so a wrong position shows up as a failed comparison and not as a bad
  // access.
  static styled_cell at(const std::vector<std::vector<styled_cell>>& s, int column, int row) {
    if (row < 1 || row > static_cast<int>(s.size())) return {};
    const auto& r = s[static_cast<std::size_t>(row - 1)];
    if (column < 1 || column > static_cast<int>(r.size())) return {};
    return r[static_cast<std::size_t>(column - 1)];
  }

  // Row 18 carries the colour mode text ("colour" or "monochrome"), so it being filled serves as
  // the sign that the screen is there. A failed ASSERT leaves this helper only; the calling test
  // goes on.
  void wait_until_drawn() {
    ASSERT_TRUE(wait_for([&] { return !line(18).empty(); }))
        << "the demo did not draw its screen:\n"
        << tmux_out("capture-pane -p") << read_text(dir_ / "stderr");
  }
  // Takes tmux key names such as C-c or S-Home, which tmux turns into the bytes for the pane's
  // terminal.
  void send(const std::string& keys) { run(tmux("send-keys " + keys)); }
  // With -l tmux does no key name lookup, so escape sequences and UTF-8 text reach the demo as
  // they are.
  void send_literal(const std::string& bytes) { run(tmux("send-keys -l " + quote(bytes))); }
  // Sends one key and returns what the demo reports for it.
  std::string event_for(const std::string& keys, bool literal = false) {
    // Row 20 shows a running count, a colon and the last event. The count makes the row change
    // even when the same key comes twice, so comparing with the old row is enough to notice a new
    // event.
    const std::string before = line(20);
    literal ? send_literal(keys) : send(keys);
    wait_for([&] { return line(20) != before; });
    const std::string report = line(20);
    // Cuts off the count: "7: key 120" has its colon at index 1, and the text from index 3 is "key
    // 120".
    const std::size_t colon = report.find(": ");
    return colon == std::string::npos ? report : report.substr(colon + 2);
  }
  std::string key(int code) { return "key " + std::to_string(code); }

  // Returns the status the shell saw, or -1000 on timeout, a value outside the 0 to 255 of a shell
  // status. For a process ended by a signal the shell reports 128 plus the signal number.
  int wait_for_exit() {
    if (!wait_for([&] { return fs::exists(dir_ / "after"); })) return -1000;
    return std::stoi(read_text(dir_ / "rc"));
  }
  // Call it after wait_for_exit: before that the file after does not exist and would read as
  // empty.
  void expect_terminal_restored(bool alt_keys_were_set = true) {
    EXPECT_EQ(read_text(dir_ / "before"), read_text(dir_ / "after")) << "stty settings differ";
    expect_modes_restored(read_text(dir_ / "output"), alt_keys_were_set);
  }
  // The screen side of a restored terminal, from tmux and from the bytes the demo wrote.
  void expect_modes_restored(const std::string& output, bool alt_keys_were_set = true) {
    // The flags are tmux's own view of the pane: no mouse mode active and the normal screen
    // showing.
    EXPECT_EQ(tmux_out("display -p '#{mouse_any_flag} #{mouse_button_flag} #{alternate_on}'"),
              "0 0 0\n")
        << "mouse reporting or the alternate screen left on";
    // Every mode the backend turned on is turned off (or restored) after its last setting.
    std::map<int, std::pair<std::size_t, std::size_t>> last;  // mode -> (last set, last reset) + 1
    // Matches private mode sequences by their last letter: h sets, l resets, s saves and r
    // restores. A save is matched but moves neither position below.
    const std::regex private_mode("\033\\[\\?([0-9;]+)([hlrs])");
    for (auto it = std::sregex_iterator(output.begin(), output.end(), private_mode);
         it != std::sregex_iterator(); ++it) {
      std::stringstream modes((*it)[1].str());
      std::string mode;
      const char action = (*it)[2].str()[0];
      while (std::getline(modes, mode, ';')) {
        // One sequence can name several modes, as in ESC [?1000;1006h, so each gets an entry. A
        // new entry starts as 0, 0, and positions are stored plus one, so 0 means the mode was
        // never set or never reset.
        auto& [set, reset] = last[std::stoi(mode)];
        if (action == 'h') set = static_cast<std::size_t>(it->position()) + 1;
        if (action == 'l' || action == 'r') reset = static_cast<std::size_t>(it->position()) + 1;
      }
    }
    // The last reset must not come before the last set: set at byte 100 and reset at 250 gives 101
    // <= 251. A mode that was never touched passes as 0 <= 0.
    for (const int mode : {1, 1000, 1002, 1003, 1006, 1036, 1049, 2004}) {
      const auto [set, reset] = last[mode];
      EXPECT_LE(set, reset) << "mode " << mode << " left on";
    }
    // The loop above would also pass if mode 1036 were never touched, so this asks for an actual
    // reset or restore. Runs refused early pass false.
    if (alt_keys_were_set) {
      EXPECT_GT(last[1036].second, 0u) << "the Alt key setting is not restored";
    }
  }

  // The demo's process, as it wrote its pid before it ran.
  pid_t demo_pid() const { return quintavo::e2e::read_pid_file(dir_ / "demo.pid"); }
  // The state letter of /proc/PID/stat: R, S, T (stopped), ...
  static char process_state(pid_t pid) {
    const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
    // The program name stands in parentheses and may itself hold spaces or parentheses, so the
    // search is for the last one. In "123 (demo) S 1" the state is two characters after it. A
    // process that is gone has no stat file and gives '?'.
    const std::size_t close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
  }
  // The pane's terminal modes as they stand, read from outside.
  std::string pane_modes() const { return run("stty -g < " + quote(pane_tty())); }
  // tmux ends the name with a line feed, which has to go before the path can be opened or quoted.
  std::string pane_tty() const {
    std::string tty = tmux_out("display -p '#{pane_tty}'");
    if (!tty.empty() && tty.back() == '\n') tty.pop_back();
    return tty;
  }
  // The last cursor-shape request in the bytes, or empty.
  static std::string last_cursor_shape(const std::string& output) {
    // The cursor shape request is ESC [, an optional number, a space and q. Later matches
    // overwrite earlier ones, so the shape in force at the end remains.
    const std::regex shape("\033\\[[0-9]* q");
    std::string last;
    for (auto it = std::sregex_iterator(output.begin(), output.end(), shape);
         it != std::sregex_iterator(); ++it)
      last = it->str();
    return last;
  }
  // tmux counts both numbers from 0, unlike at() and line(), and the text keeps its line feed.
  // Tests compare it as a whole string.
  std::string cursor() const { return tmux_out("display -p '#{cursor_x} #{cursor_y}'"); }

  // A file name within dir_. Empty means that SetUp stopped before there was a server to kill.
  std::string socket_;
  fs::path dir_;
};

TEST_F(tmux_demo, draws_characters_and_colours_of_the_grid) {
  start({});
  wait_until_drawn();
  const auto s = styled();
  EXPECT_EQ(line(1), "console line");
  EXPECT_EQ(at(s, 1, 1).fg, -1);
  EXPECT_EQ(at(s, 1, 1).bg, -1);

  // The attribute is a DOS byte: foreground in the low four bits, background in the high four.
  // 0x4F is white on red, which the loop below expects as ANSI 15 on 1; 0x1E is yellow on blue, 11
  // on 4.
  const struct {
    int column, row;
    const char* ch;
    int attribute;
  } cells[] = {
      {1, 2, "y", 0x1E},   {20, 2, "w", 0x4F},  {40, 2, "l", 0x0C},  {10, 4, "╔", 0x4F},
      {11, 4, "═", 0x4F},  {27, 4, " ", 0x4E},  {28, 4, "D", 0x4E},  {50, 4, "╗", 0x4F},
      {10, 5, "║", 0x4F},  {11, 5, " ", 0x1F},  {12, 6, "i", 0x1F},  {10, 9, "╚", 0x4F},
      {50, 9, "╝", 0x4F},  {1, 14, "☺", 0x07},  {4, 14, "↑", 0x07},  {8, 14, "⌂", 0x07},
      {9, 14, "░", 0x07},  {10, 14, "█", 0x07}, {11, 14, "▄", 0x07}, {12, 14, "▀", 0x07},
      {13, 14, "ß", 0x07}, {15, 14, "√", 0x07},
  };
  for (const auto& c : cells) {
    const styled_cell got = at(s, c.column, c.row);
    EXPECT_EQ(got.ch, c.ch) << "column " << c.column << " row " << c.row;
    // A blank's foreground cannot be seen: ncurses may erase instead of writing spaces.
    if (got.ch != " ") {
      EXPECT_EQ(got.fg, vga_to_ansi(c.attribute & 15)) << "column " << c.column << " row " << c.row;
    }
    EXPECT_EQ(got.bg, vga_to_ansi(c.attribute >> 4)) << "column " << c.column << " row " << c.row;
  }
  // Rows 11 and 12 are colour ramps with VGA colour n in column n + 1: row 11 varies the
  // foreground on black, row 12 the background.
  for (int colour = 0; colour < 16; ++colour) {
    EXPECT_EQ(at(s, 1 + colour, 11).fg, vga_to_ansi(colour)) << "foreground " << colour;
    EXPECT_EQ(at(s, 1 + colour, 11).bg, 0) << "foreground " << colour;
    EXPECT_EQ(at(s, 1 + colour, 12).bg, vga_to_ansi(colour)) << "background " << colour;
  }
  // Counted from 0, so this is column 5 of row 20, the event row. The last two flags show that
  // mouse reporting and the alternate screen are on while the demo runs.
  EXPECT_EQ(tmux_out("display -p '#{cursor_x} #{cursor_y} #{mouse_any_flag} #{alternate_on}'"),
            "4 19 1 1\n");
}

TEST_F(tmux_demo, mouse_press_drag_and_release_in_cells) {
  for (const std::string term : {"xterm-256color", "tmux-256color"}) {
    SCOPED_TRACE(term);
    if (!have_terminfo(term)) continue;
    // SetUp has already run for the test, but every terminal type needs a fresh server and folder,
    // so the first, unused pair is replaced as well.
    TearDown();
    SetUp();
    start(with(&demo_options::term, term));
    wait_until_drawn();
    // The report form the terminal entry announces: SGR for xterm, the old byte form for tmux.
    const bool sgr = term == "xterm-256color";
    // The old form sends each number as a byte with 32 added: the space is button 0, % (37) is
    // column 5 and & (38) is row 6. SGR writes the numbers in decimal and ends a press with M, a
    // release with m.
    EXPECT_EQ(event_for(sgr ? "\033[<0;5;6M" : "\033[M %&", true), "press 5 6");
    // Motion with a button held adds 32 to the button number, hence 32 in SGR and @ (64) in the
    // byte form.
    EXPECT_EQ(event_for(sgr ? "\033[<32;7;6M" : "\033[M@'&", true), "move 7 6");
    // The byte form reports every release as button 3, # (35), without saying which button it was;
    // SGR still names it.
    EXPECT_EQ(event_for(sgr ? "\033[<0;7;6m" : "\033[M#'&", true), "release 7 6");
    // A plain key straight after the reports shows that their bytes were consumed whole and none
    // is left over as a key.
    EXPECT_EQ(event_for("x"), key('x'));
    // The middle and the right button: a press of another button, wherever it is.
    EXPECT_EQ(event_for(sgr ? "\033[<1;9;4M" : "\033[M!)$", true), "other button 9 4");
    const auto events = [&] { return std::stoi(line(20)); };  // the demo's count
    // The release of the middle button should produce nothing. It is sent without waiting, then y
    // is sent: if the count rises by just one, y was the only event.
    const int before_release = events();
    send_literal(sgr ? "\033[<1;9;4m" : "\033[M#)$");
    EXPECT_EQ(event_for("y"), key('y'));
    EXPECT_EQ(events(), before_release + 1) << "the release was an event";
    EXPECT_EQ(event_for(sgr ? "\033[<2;3;2M" : "\033[M\"#\"", true), "other button 3 2");
    EXPECT_EQ(event_for("z"), key('z'));
  }
}

class tmux_keys : public tmux_demo, public ::testing::WithParamInterface<const char*> {};

TEST_P(tmux_keys, keys_arrive_as_dos_codes) {
  if (!have_terminfo(GetParam())) GTEST_SKIP() << "no terminfo entry for " << GetParam();
  start(with(&demo_options::term, GetParam()));
  wait_until_drawn();
  // All cases run in one session, in this order. event_for waits for each report before the next
  // key goes out, so the lone Esc byte is not joined with the key after it.
  const struct {
    const char* keys;
    int code;
  } cases[] = {
      {"Left", quintavo::key::left},
      {"Right", quintavo::key::right},
      {"Up", quintavo::key::up},
      {"Down", quintavo::key::down},
      {"Home", quintavo::key::home},
      {"End", quintavo::key::end},
      {"IC", quintavo::key::ins},
      {"DC", quintavo::key::del},
      {"PPage", quintavo::key::page_up},
      {"NPage", quintavo::key::page_down},
      {"F1", quintavo::key::f1},
      {"F10", quintavo::key::f10},
      {"C-F5", quintavo::key::ctrl_f5},
      {"M-d", quintavo::key::alt_d},
      {"M-D", quintavo::key::alt_d},
      {"C-Left", quintavo::key::ctrl_left},
      {"C-Home", quintavo::key::ctrl_home},
      // The cursor pad with Shift: codes of their own, never the plain key's.
      {"S-Home", quintavo::key::home | quintavo::key::shift_pad},
      {"S-End", quintavo::key::end | quintavo::key::shift_pad},
      {"S-Left", quintavo::key::left | quintavo::key::shift_pad},
      {"S-Right", quintavo::key::right | quintavo::key::shift_pad},
      {"S-Up", quintavo::key::up | quintavo::key::shift_pad},
      {"S-Down", quintavo::key::down | quintavo::key::shift_pad},
      {"S-IC", quintavo::key::ins | quintavo::key::shift_pad},
      {"S-DC", quintavo::key::del | quintavo::key::shift_pad},
      {"S-PPage", quintavo::key::page_up | quintavo::key::shift_pad},
      {"S-NPage", quintavo::key::page_down | quintavo::key::shift_pad},
      {"Escape", quintavo::key::esc},
      {"BSpace", quintavo::key::backspace},
      {"C-h", quintavo::key::backspace},
      {"Enter", quintavo::key::enter},
      {"Tab", quintavo::key::tab},
      {"5", '5'},
      {"Escape", quintavo::key::esc},
  };
  for (const auto& c : cases) EXPECT_EQ(event_for(c.keys), key(c.code)) << c.keys;
  // The two UTF-8 bytes arrive as one key, 0x82 (130), which is the place of é in code page 437.
  EXPECT_EQ(event_for("é", true), key(0x82));
  // Not in code page 437: refused, with the bell.
  EXPECT_EQ(event_for("€", true), "refused");
  // Polled because the recording passes through tmux and a separate cat process, so it can lag
  // behind the screen.
  EXPECT_TRUE(wait_for([&] { return read_text(dir_ / "output").find('\a') != std::string::npos; }));
}

INSTANTIATE_TEST_SUITE_P(terminals, tmux_keys,
                         ::testing::Values("xterm-256color", "tmux-256color", "screen", "xterm"),
                         [](const auto& info) {
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names, so tmux-256color becomes tmux_256color.
                           std::string name = info.param;
                           for (char& c : name)
                             if (c == '-') c = '_';
                           return name;
                         });

TEST_F(tmux_demo, a_bracketed_paste_is_one_event_in_code_page_437) {
  start({});
  wait_until_drawn();
  // The bytes are é, a tab, x, a line feed, the euro sign, y, ESC [A and a line feed. The
  // temporary stream closes the file before tmux loads it.
  std::ofstream(dir_ / "pasted", std::ios::binary) << "\xc3\xa9\tx\n\xe2\x82\xacy\x1b[A\n";
  const std::string before = line(20);
  // -p: in brackets, as the backend asked; tmux sends the line feeds as CR.
  run(tmux("load-buffer -b p " + quote((dir_ / "pasted").string())) + " && " +
      tmux("paste-buffer -p -d -b p"));
  wait_for([&] { return line(20) != before; });
  const std::string report = line(20);
  // One event: e acute, x, a character CP437 lacks, y, and the arrow's text without its Esc.
  EXPECT_EQ(report.substr(report.find(": ") + 2), "paste 6 [<130>x<0>y[A]");
  // The next key arrives as an ordinary one, so the closing bracket of the paste was consumed and
  // paste mode has ended.
  EXPECT_EQ(event_for("x", true), key('x'));
}

TEST_F(tmux_demo, normal_exit_restores_modes_and_leaves_the_asked_rows) {
  start({});
  wait_until_drawn();
  // The i key makes the demo ask for the steady block cursor, ESC [2 q, which gives the exit a
  // changed shape to undo.
  EXPECT_EQ(event_for("i"), key('i'));
  EXPECT_NE(read_text(dir_ / "output").find("\033[2 q"), std::string::npos)
      << "no steady block cursor";
  send("q");
  EXPECT_EQ(wait_for_exit(), 0);
  expect_terminal_restored();
  const auto all = lines();
  // The kept rows may stand at any height after the alternate screen is left, so they are found by
  // the console line and checked relative to it.
  std::size_t first = 0;
  while (first < all.size() && all[first] != "console line") ++first;
  ASSERT_LT(first + 3, all.size()) << tmux_out("capture-pane -p");
  EXPECT_EQ(all[first + 1], "yellow on blue     white on red        light red on black");
  EXPECT_EQ(all[first + 2], "");
  EXPECT_EQ(all[first + 3], "demo done");
  const auto s = styled();
  // first counts from 0 and at() from 1, so the row below the console line is first + 2: with the
  // console line at index 0 this is row 2.
  const int row = static_cast<int>(first) + 2;
  EXPECT_EQ(at(s, 1, row).fg, vga_to_ansi(0x0E));
  EXPECT_EQ(at(s, 1, row).bg, vga_to_ansi(0x01));
  EXPECT_EQ(at(s, 20, row).bg, vga_to_ansi(0x04));
  EXPECT_EQ(at(s, 15, row).bg, -1);     // between the texts: the console's own colours
  EXPECT_EQ(at(s, 1, row + 2).fg, -1);  // "demo done": reset after each row
}

TEST_F(tmux_demo, ctrl_c_is_ctrl_break_and_restores_modes) {
  start({});
  wait_until_drawn();
  send("C-c");
  // The demo itself ends with 255 here; death by SIGINT would have shown as 128 + 2 = 130.
  EXPECT_EQ(wait_for_exit(), 255);
  EXPECT_TRUE(screen_contains("^C"));
  expect_terminal_restored();
}

TEST_F(tmux_demo, crash_restores_modes) {
  start(with(&demo_options::arguments, "crash"));
  wait_until_drawn();
  EXPECT_EQ(event_for("i"), key('i'));
  send("q");
  // The demo draws normally first and aborts on q, so the terminal has to be restored from a
  // crash: 128 + 6 = 134.
  EXPECT_EQ(wait_for_exit(), 128 + SIGABRT);
  expect_terminal_restored();
}

TEST_F(tmux_demo, terminating_signal_restores_modes) {
  start({});
  wait_until_drawn();
  const pid_t pid = demo_pid();
  ASSERT_GT(pid, 0);
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  // Sent from outside with no key involved; SIGTERM is 15, so the status is 143.
  EXPECT_EQ(wait_for_exit(), 128 + SIGTERM);
  expect_terminal_restored();
}

TEST_F(tmux_demo, no_color_draws_with_bold_and_reverse) {
  start(with(&demo_options::extra_env, "NO_COLOR=1"));
  wait_until_drawn();
  EXPECT_EQ(line(18), "monochrome");
  const auto s = styled();
  // The expected rule is bold for a bright foreground and reverse for a background other than
  // black. Yellow on blue (column 1, row 2) has both, light red on black (column 40) only bold,
  // and the ramp in row 12 turns to reverse from its second column on.
  const struct {
    int column, row;
    bool bold, reverse;
  } cells[] = {{1, 2, true, true},    {20, 2, true, true},  {40, 2, true, false},
               {1, 14, false, false}, {9, 11, true, false}, {1, 12, false, false},
               {2, 12, false, true}};
  for (const auto& c : cells) {
    const styled_cell got = at(s, c.column, c.row);
    EXPECT_EQ(got.fg, -1) << c.column << "," << c.row;
    EXPECT_EQ(got.bg, -1) << c.column << "," << c.row;
    EXPECT_EQ(got.bold, c.bold) << c.column << "," << c.row;
    EXPECT_EQ(got.reverse, c.reverse) << c.column << "," << c.row;
  }
}

TEST_F(tmux_demo, eight_colours_make_bright_foregrounds_bold) {
  start(with(&demo_options::term, "xterm"));
  wait_until_drawn();
  const auto s = styled();
  // 0x1E asks for ANSI 11. With eight colours that is 3 plus bold.
  EXPECT_EQ(at(s, 1, 2).fg, 3);  // yellow: brown made bold
  EXPECT_TRUE(at(s, 1, 2).bold);
  EXPECT_EQ(at(s, 1, 2).bg, 4);
  EXPECT_EQ(at(s, 4, 11).fg, 6);
  EXPECT_FALSE(at(s, 4, 11).bold);
  for (int colour = 8; colour < 16; ++colour) {
    // Bright colour n must look like n - 8 with bold: VGA 12, light red, gives vga_to_ansi(4) = 1.
    // Backgrounds have no such substitute, so in row 12 they fall back to the dark colour.
    EXPECT_EQ(at(s, 1 + colour, 11).fg, vga_to_ansi(colour - 8)) << colour;
    EXPECT_TRUE(at(s, 1 + colour, 11).bold) << colour;
    EXPECT_EQ(at(s, 1 + colour, 12).bg, vga_to_ansi(colour - 8)) << colour;  // brightness lost
  }
}

TEST_F(tmux_demo, without_unicode_lines_come_from_the_line_set) {
  start(with(&demo_options::locale, "C"));
  wait_until_drawn();
  const auto s = styled();
  // In the alternate character set the letters l, q and x are drawn as the upper left corner, the
  // horizontal and the vertical line. The letter alone proves nothing, so line_set is checked with
  // it.
  EXPECT_EQ(at(s, 10, 4).ch, "l");
  EXPECT_TRUE(at(s, 10, 4).line_set);
  EXPECT_EQ(at(s, 11, 4).ch, "q");
  EXPECT_TRUE(at(s, 11, 4).line_set);
  EXPECT_EQ(at(s, 10, 5).ch, "x");
  EXPECT_TRUE(at(s, 10, 5).line_set);
  EXPECT_FALSE(at(s, 28, 4).line_set);
  std::string glyphs;
  for (int column = 1; column <= 8; ++column) glyphs += at(s, column, 14).ch;
  EXPECT_EQ(glyphs, "oo*^v><^");
  EXPECT_EQ(at(s, 13, 14).ch, "B");
  EXPECT_FALSE(at(s, 13, 14).line_set);
  EXPECT_TRUE(at(s, 9, 14).line_set);  // shade
}

TEST_F(tmux_demo, too_small_terminal_is_refused_before_drawing) {
  // One column below the minimum, so the limit itself is tested; the 21 rows further down do the
  // same for the height.
  start(with(&demo_options::columns, 79));
  EXPECT_EQ(wait_for_exit(), 1);
  EXPECT_NE(read_text(dir_ / "stderr").find("at least 80 columns and 22 rows"), std::string::npos)
      << read_text(dir_ / "stderr");
  // Without a single Esc byte in the recording no mode was changed, so there is nothing to
  // restore.
  EXPECT_EQ(read_text(dir_ / "output").find('\033'), std::string::npos)
      << "something was sent to the terminal";
  TearDown();
  SetUp();
  start(with(&demo_options::rows, 21));
  EXPECT_EQ(wait_for_exit(), 1);
  EXPECT_EQ(read_text(dir_ / "output").find('\033'), std::string::npos);
  // COLUMNS and LINES override the window size, read as whole numbers in C notation.
  for (const char* setting : {"COLUMNS=79", "LINES=0x15"}) {
    SCOPED_TRACE(setting);
    TearDown();
    SetUp();
    // The pane keeps its full 80 by 25 here, so the refusal can come only from the variable. 0x15
    // is 21, one row too few.
    start(with(&demo_options::extra_env, setting));
    EXPECT_EQ(wait_for_exit(), 1);
    EXPECT_NE(read_text(dir_ / "stderr").find("at least 80 columns and 22 rows"),
              std::string::npos);
    EXPECT_EQ(read_text(dir_ / "output").find('\033'), std::string::npos);
  }
}

TEST_F(tmux_demo, resize_repaints_what_fits) {
  start({});
  wait_until_drawn();
  // 20 rows still leave room for the event row, which is row 20, so reports stay readable at the
  // smaller size.
  run(tmux("resize-window -x 60 -y 20"));
  // Waits for tmux to apply the size first, which separates a slow tmux from a demo that misses
  // the change.
  ASSERT_TRUE(wait_for([&] { return tmux_out("display -p '#{window_height}'") == "20\n"; }));
  // The new size is an event of its own, then reading goes on.
  ASSERT_TRUE(wait_for([&] { return line(20).find(": resize 60 20") != std::string::npos; }))
      << tmux_out("capture-pane -p");
  EXPECT_EQ(event_for("a"), key('a'));
  run(tmux("resize-window -x 100 -y 30"));
  EXPECT_TRUE(wait_for([&] { return line(20).find(": resize 100 30") != std::string::npos; }))
      << tmux_out("capture-pane -p");
  // After growing again, cells that the small window cut off must be back, such as row 23 and
  // beyond being free again while row 4 and row 11 keep their content.
  const auto s = styled();
  EXPECT_EQ(at(s, 50, 4).ch, "╗");
  EXPECT_EQ(at(s, 16, 11).fg, 15);
  EXPECT_EQ(line(18), "colour");
  EXPECT_EQ(at(s, 81, 4).ch, " ");  // nothing beyond the 80 columns
}

// Signals whose default action ends the process, besides INT, TERM and HUP (which end the read
// loop in order) and the crash the demo makes itself.
class tmux_fatal_signal : public tmux_demo, public ::testing::WithParamInterface<int> {};

TEST_P(tmux_fatal_signal, restores_the_terminal_and_ends_by_the_same_signal) {
  const int number = GetParam();
  start({});
  wait_until_drawn();
  // The o key makes the demo set cursor shape 4, so a shape left behind is visible in the
  // recording. The wait that follows lets the recording catch up before the signal is sent.
  EXPECT_EQ(event_for("o"), key('o'));
  ASSERT_TRUE(
      wait_for([&] { return last_cursor_shape(read_text(dir_ / "output")) == "\033[4 q"; }));
  const pid_t pid = demo_pid();
  ASSERT_GT(pid, 0);
  ASSERT_EQ(::kill(pid, number), 0);
  // Checks that the status names the very signal sent, after any restoring work: SIGQUIT, number
  // 3, gives 131.
  EXPECT_EQ(wait_for_exit(), 128 + number) << strsignal(number);
  expect_terminal_restored();
  EXPECT_NE(last_cursor_shape(read_text(dir_ / "output")), "\033[4 q")
      << "cursor shape left as set";
}

// Built at run time because SIGRTMIN and SIGRTMAX are function calls in glibc and not constants.
// SIGPWR and SIGSTKFLT do not exist on every platform, hence the guards.
std::vector<int> fatal_signals() {
  std::vector<int> list{SIGQUIT, SIGILL,  SIGTRAP, SIGUSR1, SIGUSR2, SIGPIPE, SIGALRM, SIGVTALRM,
                        SIGPROF, SIGXCPU, SIGXFSZ, SIGSYS,  SIGIO,   SIGSEGV, SIGBUS,  SIGFPE};
#ifdef SIGPWR
  list.push_back(SIGPWR);
#endif
#ifdef SIGSTKFLT
  list.push_back(SIGSTKFLT);
#endif
  list.push_back(SIGRTMIN);
  list.push_back(SIGRTMAX);
  return list;
}

INSTANTIATE_TEST_SUITE_P(signals, tmux_fatal_signal, ::testing::ValuesIn(fatal_signals()),
                         [](const auto& info) {
                           const int number = info.param;
                           // The real-time signals are named first, as sigabbrev_np has no
                           // abbreviation for them; for the others it gives the name without SIG,
                           // such as QUIT.
                           if (number == SIGRTMIN) return std::string("RTMIN");
                           if (number == SIGRTMAX) return std::string("RTMAX");
                           std::string name = sigabbrev_np(number);
                           return name;
                         });

TEST_F(tmux_demo, a_signal_the_parent_ignored_stays_ignored) {
  demo_options o;
  // An empty trap makes the shell ignore these signals, and an ignored signal stays ignored across
  // exec, so the demo starts with them ignored.
  o.shell_prefix = "trap '' USR1 HUP TERM;";
  start(o);
  wait_until_drawn();
  const pid_t pid = demo_pid();
  ASSERT_GT(pid, 0);
  for (const int number : {SIGUSR1, SIGHUP, SIGTERM}) {
    // Each signal is followed by a key: an answer proves that the demo neither ended nor stopped
    // reading.
    ASSERT_EQ(::kill(pid, number), 0);
    EXPECT_EQ(event_for("x"), key('x')) << strsignal(number) << " was not ignored";
  }
  send("q");
  EXPECT_EQ(wait_for_exit(), 0);
  expect_terminal_restored();
}

TEST_F(tmux_demo, a_stop_restores_the_terminal_and_the_continue_repaints_every_cell) {
  start(with(&demo_options::own_job, true));
  wait_until_drawn();
  EXPECT_EQ(event_for("o"), key('o'));
  const pid_t pid = demo_pid();
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(
      wait_for([&] { return last_cursor_shape(read_text(dir_ / "output")) == "\033[4 q"; }));
  // Reference state taken while running; the resumed demo must match the screen with its styles,
  // the cursor and the modes exactly.
  const std::string screen = tmux_out("capture-pane -e -p -N");
  const std::string where = cursor();
  const std::string running_modes = pane_modes();
  // Makes sure that the running and the original modes differ, as otherwise the comparisons while
  // stopped and after resuming would prove nothing.
  ASSERT_NE(running_modes, read_text(dir_ / "before"));

  // Continued: the screen `expected` repainted, the cursor, the modes, mouse, alternate screen
  // and keypad back as they were while running.
  const auto expect_resumed = [&](const std::string& expected) {
    EXPECT_TRUE(wait_for([&] { return tmux_out("capture-pane -e -p -N") == expected; }))
        << "not repainted:\n"
        << tmux_out("capture-pane -p");
    EXPECT_EQ(cursor(), where);
    EXPECT_EQ(pane_modes(), running_modes);
    EXPECT_EQ(tmux_out("display -p '#{mouse_any_flag} #{alternate_on} #{keypad_cursor_flag}'"),
              "1 1 1\n");
  };

  // Stopped by a stop request: everything as on exit, then the process stops.
  ASSERT_EQ(::kill(pid, SIGTSTP), 0);
  // SIGTSTP can be caught, so the demo can restore the terminal before it stops. State T therefore
  // marks the point from which the restored modes can be checked.
  ASSERT_TRUE(wait_for([&] { return process_state(pid) == 'T'; })) << "the demo did not stop";
  EXPECT_EQ(pane_modes(), read_text(dir_ / "before")) << "stty settings differ while stopped";
  expect_modes_restored(read_text(dir_ / "output"));
  EXPECT_NE(last_cursor_shape(read_text(dir_ / "output")), "\033[4 q")
      << "cursor shape left as set";

  ASSERT_EQ(::kill(pid, SIGCONT), 0);
  expect_resumed(screen);
  EXPECT_EQ(last_cursor_shape(read_text(dir_ / "output")), "\033[4 q");
  EXPECT_EQ(event_for("Left"), key(quintavo::key::left));
  EXPECT_EQ(event_for("x"), key('x'));
  // The two keys changed the event row, so the next resume needs a new reference screen.
  const std::string after_key = tmux_out("capture-pane -e -p -N");

  // Stopped where nothing can be undone, while others change the modes and the screen.
  ASSERT_EQ(::kill(pid, SIGSTOP), 0);
  // SIGSTOP cannot be caught, so the demo gets no chance to restore anything and learns of the
  // stop only when it continues.
  ASSERT_TRUE(wait_for([&] { return process_state(pid) == 'T'; }));
  run("stty sane < " + quote(pane_tty()));
  // Writes to the pane as another program would: cursor home, clear, some text, and mouse mode
  // 1000 off. The demo cannot know of this, so a repaint of only the cells it thinks have changed
  // would leave damage.
  std::ofstream(pane_tty()) << "\033[H\033[2Jwritten over\033[?1000l" << std::flush;
  // The damage must be on the screen before the demo continues; otherwise it could land after the
  // repaint.
  ASSERT_TRUE(wait_for([&] { return screen_contains("written over"); }));
  ASSERT_EQ(::kill(pid, SIGCONT), 0);
  expect_resumed(after_key);
  EXPECT_EQ(event_for("y"), key('y'));

  send("q");
  EXPECT_EQ(wait_for_exit(), 0);
  expect_terminal_restored();
}

TEST_F(tmux_demo, a_failure_after_the_terminal_is_opened_restores_it) {
  // A known terminal that cannot address the cursor: refused after newterm.
  if (!have_terminfo("dumb")) GTEST_SKIP() << "no terminfo entry for dumb";
  start(with(&demo_options::term, "dumb"));
  EXPECT_EQ(wait_for_exit(), 1);
  EXPECT_NE(read_text(dir_ / "stderr").find("cannot address the cursor"), std::string::npos)
      << read_text(dir_ / "stderr");
  // False because this run is refused early, so no restore of the Alt key setting is asked for;
  // the stty settings and the other modes are still checked.
  expect_terminal_restored(false);
}

}  // namespace
