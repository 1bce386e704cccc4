// SPDX-License-Identifier: GPL-3.0-or-later
// Bytes the ncurses backend writes to the terminal: for the start-up screen, for each typed
// character in a text field and for each keystroke in the number field, against the floor
// (one byte when the character lands where the cursor stands). The backend runs in a child
// on a pseudo-terminal; the parent types one key at a time and counts what comes back once
// the output has settled.
//
// usage: output_bytes [--rows N] [--term NAME] [--dump] [--binary PATH --run-dir DIR]
//   With --binary, the real editor is measured too, on a copy of DIR; --dump shows the bytes.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "platform/signals.h"
#include "screen/cells.h"
#include "screen/entry_field.h"
#include "screen/kit.h"
#include "terminal/ncurses_terminal.h"

namespace {

using namespace quintavo;
namespace fs = std::filesystem;

int rows = 25;
std::string term_name = "xterm-256color";
bool dump = false;

constexpr const char* left_key = "\033OD";
constexpr const char* right_key = "\033OC";
constexpr const char* home_key = "\033OH";
constexpr const char* end_key = "\033OF";
constexpr const char* backspace_key = "\177";
constexpr const char* enter_key = "\r";
constexpr const char* esc_key = "\033";

// The editor's fixed screen, drawn the way the editor draws it.
void draw_editor_screen(kit& k) {
  fill_screen(k.grid(), 15, 32);
  draw_titled_box(k.grid(), 15, 3, 65, 11, 0x4C, 0x4F, 0x4E, 2, " Quintavo ");
  put_text_right(k.grid(), 80, 1, 15, "Quintavo v1.4");
  put_chars(k.grid(), 19, 7, "Filename : BACKUP.EXE");
  put_chars(k.grid(), 18, 13, "Levels :");
  put_chars(k.grid(), 22, 15, "0  : Not Executable");
  put_chars(k.grid(), 20, 16, "1-9  : User Levels");
  put_chars(k.grid(), 21, 17, "10  : Only Rem-Sysop can Execute Prg");
}

// As the editor opens it, but with no temporary file to remove on a fatal signal.
std::unique_ptr<ncurses_terminal> open_terminal() {
  std::setlocale(LC_ALL, "");  // as the editor's main does
  return ncurses_terminal::open({fatal_signals(), nullptr, end_by_signal, push_signal_handler,
                                 push_signal_handler_always, pop_signal_handler});
}

// Child: typing straight into the grid, one cell and a cursor move per character, until
// Enter. The floor for the backend alone.
int child_grid() {
  auto term = open_terminal();
  kit k(*term);
  draw_editor_screen(k);
  int column = 40;
  k.move_cursor(column, 6);
  for (;;) {
    const int key = k.read_key();
    if (key == 13) break;
    if (key >= 32 && key < 256 && column <= 80) {
      k.grid().at(column, 6) = {static_cast<std::uint8_t>(key), 0x1F, false};
      k.move_cursor(++column, 6);
    }
  }
  term->shutdown();
  return 0;
}

// Child: the real number field, then the real text field, set up as the editor sets them.
int child_fields() {
  auto term = open_terminal();
  kit k(*term);
  draw_editor_screen(k);
  auto level = create_number_field(k, 40, 5, 2);
  level.set_range(0, 10);
  level.set_value(5);
  level.set_label("Enter the User Level");
  level.set_message(1, 22, "Enter the User Level needed to Execute BACKUP.EXE");
  level.set_options(field_option::replace_on_first_key);
  level.activate();
  auto comment = create_text_field(k, 40, 6, 20, 60);
  comment.set_label("Enter Comment");
  comment.set_value("Nightly backup");
  comment.set_options(field_option::replace_on_first_key);
  comment.set_message(1, 22, "Enter a Comment for BACKUP.EXE                    ");
  k.move_cursor(1, 1);
  comment.activate();
  term->shutdown();
  return 0;
}

struct child {
  pid_t pid = -1;
  int master = -1;
};

child start(const std::vector<std::string>& exec_argv, int (*body)(),
            const fs::path& directory = {}) {
  struct winsize size {};
  size.ws_col = 80;
  size.ws_row = static_cast<unsigned short>(rows);
  child c;
  c.pid = forkpty(&c.master, nullptr, nullptr, &size);
  if (c.pid < 0) {
    std::perror("forkpty");
    std::exit(2);
  }
  if (c.pid == 0) {
    ::setenv("TERM", term_name.c_str(), 1);
    ::setenv("LC_ALL", "C.UTF-8", 1);
    ::unsetenv("ESCDELAY");
    ::unsetenv("NO_COLOR");
    if (!directory.empty() && ::chdir(directory.c_str()) != 0) _exit(3);
    if (body != nullptr) _exit(body());
    std::vector<char*> argv;
    for (const auto& a : exec_argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    _exit(127);
  }
  return c;
}

// Reads until the output has been quiet for `settle_ms`; waits up to `first_ms` for a first byte.
std::size_t drain(int master, int first_ms = 300, int settle_ms = 40) {
  std::size_t total = 0;
  int wait = first_ms;
  for (;;) {
    struct pollfd p {
      master, POLLIN, 0
    };
    const int ready = ::poll(&p, 1, wait);
    if (ready <= 0) return total;
    char buffer[8192];
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n <= 0) return total;
    total += static_cast<std::size_t>(n);
    if (dump) {
      std::string shown;
      for (ssize_t i = 0; i < n; ++i) {
        const auto ch = static_cast<unsigned char>(buffer[i]);
        if (ch == 27) {
          shown += "\\e";
        } else if (ch < 32 || ch == 127) {
          shown += '^';
          shown += static_cast<char>(ch ^ 64);
        } else {
          shown += static_cast<char>(ch);
        }
      }
      std::fprintf(stderr, "[%zd] %s\n", n, shown.c_str());
    }
    wait = settle_ms;
  }
}

std::size_t press(const child& c, const std::string& bytes) {
  if (::write(c.master, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
    std::exit(2);
  // Esc alone is taken only after the escape delay.
  return drain(c.master, bytes == esc_key ? 600 : 300);
}

int finish(child& c) {
  drain(c.master, 300, 100);
  int status = 0;
  ::waitpid(c.pid, &status, 0);
  ::close(c.master);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Resizes the pseudo-terminal away and back: the backend repaints everything.
std::size_t full_repaint(const child& c) {
  struct winsize size {};
  size.ws_col = 81;
  size.ws_row = static_cast<unsigned short>(rows);
  ::ioctl(c.master, TIOCSWINSZ, &size);
  drain(c.master);
  size.ws_col = 80;
  ::ioctl(c.master, TIOCSWINSZ, &size);
  return drain(c.master);
}

struct series {
  std::string name;
  std::vector<std::size_t> bytes;
};

double median(std::vector<std::size_t> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t m = v.size() / 2;
  return v.size() % 2 == 1 ? static_cast<double>(v[m])
                           : (static_cast<double>(v[m - 1]) + static_cast<double>(v[m])) / 2;
}

void report(const series& s) {
  if (s.bytes.empty()) return;
  const double mean =
      static_cast<double>(std::accumulate(s.bytes.begin(), s.bytes.end(), std::size_t{0})) /
      static_cast<double>(s.bytes.size());
  std::printf("  %-44s median %5.1f  mean %6.1f  max %4zu  n %3zu\n", s.name.c_str(),
              median(s.bytes), mean, *std::max_element(s.bytes.begin(), s.bytes.end()),
              s.bytes.size());
}

std::string list(const std::vector<std::size_t>& v) {
  std::string out;
  for (const std::size_t b : v) {
    if (!out.empty()) out += ' ';
    out += std::to_string(b);
  }
  return out;
}

const std::string comment_text = "Mail base backup, runs every night";  // 34 characters

// The keystrokes in the number field: a first key that replaces, more digits, editing keys.
const std::vector<std::string> level_keys = {"7",           backspace_key, "1",      "0",
                                             left_key,      right_key,     home_key, end_key,
                                             backspace_key, backspace_key, "9"};

bool measure_start_up(child& c, std::size_t& start_up) {
  start_up = drain(c.master, 3000, 150);
  return start_up > 0;
}

int run_grid() {
  child c = start({}, child_grid);
  std::size_t start_up = 0;
  if (!measure_start_up(c, start_up)) {
    std::fprintf(stderr, "output_bytes: nothing drawn at start-up\n");
    return 1;
  }
  series typed{"grid: typed character (one cell + cursor)", {}};
  for (const char ch : comment_text.substr(0, 20))
    typed.bytes.push_back(press(c, std::string(1, ch)));
  const std::size_t repaint = full_repaint(c);
  press(c, enter_key);
  const int status = finish(c);
  std::printf("backend alone, editor screen (%s, 80 x %d)\n", term_name.c_str(), rows);
  std::printf("  %-44s %5zu bytes\n", "start-up screen", start_up);
  std::printf("  %-44s %5d bytes\n", "80 x rows cells at one byte each", 80 * rows);
  std::printf("  %-44s %5zu bytes\n", "full repaint (after a resize)", repaint);
  report(typed);
  std::printf("    per character: %s\n", list(typed.bytes).c_str());
  return status;
}

int run_fields() {
  child c = start({}, child_fields);
  std::size_t start_up = 0;
  if (!measure_start_up(c, start_up)) {
    std::fprintf(stderr, "output_bytes: nothing drawn at start-up\n");
    return 1;
  }
  series level{"number field: keystroke", {}};
  for (const auto& k : level_keys) level.bytes.push_back(press(c, k));
  series level_digits{"number field: digit typed at the cursor", {}};
  for (std::size_t i = 0; i < level_keys.size(); ++i)
    if (level_keys[i].size() == 1 && level_keys[i][0] >= '0' && level_keys[i][0] <= '9' && i > 0)
      level_digits.bytes.push_back(level.bytes[i]);
  press(c, enter_key);  // 9 passes the range check
  series typed{"text field: typed character", {}};
  for (const char ch : comment_text) typed.bytes.push_back(press(c, std::string(1, ch)));
  series within{"text field: typed within the visible 20", {}};
  series scrolling{"text field: typed while scrolling", {}};
  // The first key replaces the old text (a redraw of the field).
  for (std::size_t i = 1; i < typed.bytes.size(); ++i)
    (i < 19 ? within : scrolling).bytes.push_back(typed.bytes[i]);
  press(c, enter_key);
  const int status = finish(c);
  std::printf("entry fields of the screen kit (%s, 80 x %d)\n", term_name.c_str(), rows);
  std::printf("  %-44s %5zu bytes\n", "start-up screen with the level field", start_up);
  report(level);
  std::printf("    per keystroke (7 BS 1 0 Left Right Home End BS BS 9): %s\n",
              list(level.bytes).c_str());
  report(level_digits);
  report(typed);
  report(within);
  report(scrolling);
  std::printf("    per character: %s\n", list(typed.bytes).c_str());
  return status;
}

int run_editor(const std::string& binary, const fs::path& run_dir) {
  char pattern[] = "/tmp/quintavo-bench-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 2;
  const fs::path scratch = pattern;
  fs::copy(run_dir, scratch / "otherrun", fs::copy_options::recursive);
  ::setenv("OTHERRUN", (scratch / "otherrun").c_str(), 1);
  child c = start({binary}, nullptr, scratch);
  std::size_t start_up = 0;
  if (!measure_start_up(c, start_up)) {
    std::fprintf(stderr, "output_bytes: nothing drawn at start-up\n");
    return 1;
  }
  series level{"number field: keystroke", {}};
  for (const auto& k : level_keys) level.bytes.push_back(press(c, k));
  press(c, enter_key);
  series typed{"text field: typed character", {}};
  for (const char ch : comment_text) typed.bytes.push_back(press(c, std::string(1, ch)));
  press(c, enter_key);
  press(c, esc_key);  // at the prompt: leave without saving
  const int status = finish(c);
  fs::remove_all(scratch);
  std::printf("the editor (%s, 80 x %d)\n", term_name.c_str(), rows);
  std::printf("  %-44s %5zu bytes\n", "start-up screen", start_up);
  report(level);
  std::printf("    per keystroke: %s\n", list(level.bytes).c_str());
  report(typed);
  std::printf("    per character: %s\n", list(typed.bytes).c_str());
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  std::string binary;
  std::string run_dir;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--rows" && i + 1 < argc) {
      rows = std::atoi(argv[++i]);
    } else if (a == "--term" && i + 1 < argc) {
      term_name = argv[++i];
    } else if (a == "--dump") {
      dump = true;
    } else if (a == "--binary" && i + 1 < argc) {
      binary = argv[++i];
    } else if (a == "--run-dir" && i + 1 < argc) {
      run_dir = argv[++i];
    } else {
      std::fprintf(
          stderr,
          "usage: output_bytes [--rows N] [--term NAME] [--dump] [--binary PATH --run-dir DIR]\n");
      return 2;
    }
  }
  ::signal(SIGPIPE, SIG_IGN);
  int failures = 0;
  failures += run_grid() != 0;
  failures += run_fields() != 0;
  if (!binary.empty())
    failures += run_editor(fs::absolute(binary),
                           fs::absolute(run_dir.empty() ? fs::path("examples/otherrun")
                                                        : fs::path(run_dir))) != 0;
  if (failures != 0)
    std::fprintf(stderr, "output_bytes: %d run(s) did not end cleanly\n", failures);
  return failures == 0 ? 0 : 1;
}
