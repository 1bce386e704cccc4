// SPDX-License-Identifier: GPL-3.0-or-later
// The browse screen of the real binary on a pseudo-terminal (80x24, xterm-256color, UTF-8) over
// generated run directories (every other program with a record): the time from start until the
// first screen is out, against a floor of one pass over the directory; keys typed at once while
// the records are still being read (a sort, a filter, a search); then keys one at a time (Down
// inside the view, Down that scrolls, PgDn, End, the letters of a search, each order of the sort,
// the letters of a filter, Enter's edit window), each timed until the terminal has its whole
// answer, with its bytes; the peak memory per program; and, under strace where it is installed, the
// directory passes made before the first screen and the calls of the background read.
//
// usage: browse_speed [--binary PATH] [--dir DIR] [--counts N,N,...] [--keys K] [--keep]
// (counts 20000,200000 unless given)
// Ends with status 1 when the largest count takes 0.1 s or more to show, a key takes 16 ms or
// more, a Down inside the view sends more bytes than the four rows it changes (title, old and new
// row, status line) take when the first screen draws them, memory grows by more than 160 bytes a
// program from the smallest count to the largest, the first screen comes after more than one
// pass over the directory, or the background read looks up a record by name and finds nothing,
// or makes more calls a record than the rules' six and the slice's one look at the directory.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "bench_support.h"

namespace {

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

constexpr int screen_rows = 24;
constexpr double show_limit_s = 0.1;
constexpr double key_limit_ms = 16.0;
constexpr double memory_limit_per_row = 160.0;
// A record read by the rules: openat, fstat, flock, read, fgetxattr (the hidden mark), close; and
// about one look at the directory's change queue for each slice of rows read between two keys.
constexpr double calls_limit_per_record = 6.1;
// A wait that never ended: larger than every limit, printed as "inf".
constexpr double never = std::numeric_limits<double>::infinity();
// How long the terminal stays quiet before an answer counts as complete.
constexpr auto quiet = std::chrono::milliseconds(40);

double ms_between(clock_type::time_point a, clock_type::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

class pty_child {
 public:
  pty_child(const std::string& binary, const fs::path& dir,
            const std::vector<std::string>& before = {}) {
    winsize size{};
    size.ws_row = screen_rows;
    size.ws_col = 80;
    start_ = clock_type::now();
    pid_ = forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ == 0) {
      setenv("TERM", "xterm-256color", 1);
      setenv("LC_ALL", "C.UTF-8", 1);
      unsetenv("NO_COLOR");
      std::vector<std::string> words = before;
      for (const std::string& w :
           {binary, std::string("--browse"), std::string("-C"), dir.string()})
        words.push_back(w);
      std::vector<char*> argv;
      argv.reserve(words.size() + 1);
      for (std::string& w : words) argv.push_back(w.data());
      argv.push_back(nullptr);
      execvp(argv[0], argv.data());
      _exit(127);
    }
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  }
  ~pty_child() {
    if (master_ >= 0) close(master_);
  }
  pty_child(const pty_child&) = delete;
  pty_child& operator=(const pty_child&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  clock_type::time_point start() const { return start_; }

  // Reads until `done` holds for what came so far, or `timeout`; when it came, the time.
  template <class Done>
  clock_type::time_point read_until(Done done, std::chrono::seconds timeout, std::string& seen) {
    const auto end = clock_type::now() + timeout;
    while (clock_type::now() < end) {
      if (read_some(20, seen) && done(seen)) return clock_type::now();
    }
    return clock_type::time_point{};
  }

  // Sends the bytes of one key once the terminal is quiet, then reads until the terminal has been
  // quiet for a while: the answer's bytes and the time from the key to its last byte.
  std::pair<std::size_t, double> key(const std::string& bytes) {
    drain();
    const auto sent = clock_type::now();
    if (write(master_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
      return {0, never};  // a key that could not be sent is no fast key
    std::string answer;
    // Every key measured draws something: its answer has begun once its first byte is in, however
    // long that takes (up to a limit); it is whole once the terminal is quiet again.
    const auto limit = sent + std::chrono::seconds(10);
    while (answer.empty() && clock_type::now() < limit) read_some(20, answer);
    auto last = clock_type::now();
    for (;;) {
      const std::size_t before = answer.size();
      read_some(static_cast<int>(quiet.count()), answer);
      if (answer.size() == before) break;
      last = clock_type::now();
    }
    return {answer.size(), ms_between(sent, last)};
  }

  // Sends `bytes` at once and reads until the answer holds `shown`: the time that took, or
  // `never` when it did not show, so that it fails every limit.
  double until_shown(const std::string& bytes, const std::string& shown) {
    const auto sent = clock_type::now();
    if (write(master_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
      return never;
    std::string answer;
    const auto at =
        read_until([&](const std::string& s) { return s.find(shown) != std::string::npos; },
                   std::chrono::seconds(30), answer);
    return at == clock_type::time_point{} ? never : ms_between(sent, at);
  }

  void drain() {
    std::string ignored;
    while (read_some(static_cast<int>(quiet.count()), ignored)) {
    }
  }

  void send(const std::string& bytes) {
    if (write(master_, bytes.data(), bytes.size()) < 0) std::perror("write");
  }

 private:
  bool read_some(int wait_ms, std::string& into) {
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, wait_ms) <= 0 || (p.revents & POLLIN) == 0) return false;
    char buffer[65536];
    const ssize_t got = read(master_, buffer, sizeof buffer);
    if (got <= 0) return false;
    into.append(buffer, static_cast<std::size_t>(got));
    return true;
  }

  int master_ = -1;
  pid_t pid_ = -1;
  clock_type::time_point start_;
};

struct key_figures {
  std::vector<double> ms;
  std::vector<std::size_t> bytes;
  void add(std::pair<std::size_t, double> one) {
    bytes.push_back(one.first);
    ms.push_back(one.second);
  }
  double median_ms() const { return median(ms); }
  double max_ms() const { return ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end()); }
  std::size_t max_bytes() const {
    return bytes.empty() ? 0 : *std::max_element(bytes.begin(), bytes.end());
  }
  static double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  }
};

struct run_result {
  std::size_t programs = 0;
  double shown_s = 0;
  double floor_s = 0;  // one pass over the directory, its names kept, just before the run
  std::size_t first_screen_bytes = 0;
  // Typed the moment the first screen is out, while the records are still being read.
  double early_search = 0;  // ms until the search's letter shows
  key_figures early_sort, early_filter;
  key_figures down, scroll, page_down, end, search, sort, filter, edit;
  long maxrss_kb = 0;
  int status = -1;
};

fs::path generate(const fs::path& base, std::size_t programs) {
  fs::path dir = base / ("run-" + std::to_string(programs));
  // Every other program with a record, so both kinds of row are met.
  quintavo::bench::generate_programs(dir, programs, [](const fs::path& run, std::size_t i) {
    if (i % 2 != 0) return;
    char name[32];
    std::snprintf(name, sizeof name, "P%07zu.QTV", i);
    std::ofstream(run / name, std::ios::binary) << "5\r\nprogram " << i << "\r\n";
  });
  return dir;
}

// The floor of the first screen: one pass over the directory, every name kept.
double one_pass_s(const fs::path& dir) {
  const auto start = clock_type::now();
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return 0;
  std::string names;
  while (const dirent* e = readdir(d)) names.append(e->d_name).push_back('\0');
  closedir(d);
  return ms_between(start, clock_type::now()) / 1000.0;
}

// The getdents64 calls of one pass over the directory with readdir's buffer.
std::size_t getdents_of_one_pass(const fs::path& dir) {
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 0;
  std::vector<char> buffer(32768);
  std::size_t calls = 0;
  for (;;) {
    ++calls;
    if (syscall(SYS_getdents64, fd, buffer.data(), buffer.size()) <= 0) break;
  }
  close(fd);
  return calls;
}

bool wait_first_screen(pty_child& child, std::size_t programs, std::string& seen) {
  const std::string counter = "1/" + std::to_string(programs) + " ";
  return child.read_until(
             [&](const std::string& s) {
               const std::size_t at = s.find(counter);
               return at != std::string::npos && s.find("quit", at) != std::string::npos;
             },
             std::chrono::seconds(60), seen) != clock_type::time_point{};
}

run_result run_once(const std::string& binary, const fs::path& dir, std::size_t programs,
                    int keys) {
  run_result r;
  r.programs = programs;
  r.floor_s = one_pass_s(dir);
  pty_child child(binary, dir);
  if (!child.started()) return r;
  std::string seen;
  if (!wait_first_screen(child, programs, seen)) {
    kill(child.pid(), SIGKILL);
    return r;
  }
  r.shown_s = ms_between(child.start(), clock_type::now()) / 1000.0;
  r.first_screen_bytes = seen.size();
  // At once, while the rows out of view are still being read: the order by name, a filter (the
  // records it lets through change nothing shown here as the rest are read), a search.
  r.early_sort.add(child.key("s"));
  r.early_filter.add(child.key("\\"));
  for (char c : std::string("P0001")) r.early_filter.add(child.key(std::string(1, c)));
  // Esc is not timed: its answer waits out the escape delay (100 ms), which tells it from the
  // start of a key's sequence.
  child.send("\033");
  child.drain();
  child.send("sss");  // level, status, walk: back to the walk's order
  child.drain();
  // The letter shows on the status line once the search has found its row.
  r.early_search = child.until_shown("/P", "P");
  child.send("\r");
  child.drain();
  child.send("\033OH");
  child.drain();

  const std::string down = "\033OB";  // the cursor keys in the application mode keypad sets
  for (int round = 0; round < std::max(keys / 16, 1); ++round) {
    for (int i = 0; i < 16; ++i) r.down.add(child.key(down));  // inside the 19 rows in view
    child.send("\033OH");                                      // Home: back to the top
    child.drain();
  }
  child.send("\033OF");  // End: from the bottom of the view, every Down scrolls
  child.drain();
  child.send("\033OH");
  child.drain();
  for (int i = 0; i < 19; ++i) child.key(down);
  for (int i = 0; i < keys; ++i) r.scroll.add(child.key(down));
  for (int i = 0; i < std::max(keys / 4, 1); ++i) r.page_down.add(child.key("\033[6~"));
  for (int i = 0; i < std::max(keys / 8, 1); ++i) {
    r.end.add(child.key("\033OF"));
    child.send("\033OH");
    child.drain();
  }
  child.send("/");
  child.drain();
  for (char c : std::string("P00" + std::to_string(programs / 2 + 7)))
    r.search.add(child.key(std::string(1, c)));
  child.send("\r");
  child.drain();
  // Enter: the edit window over the list (closed by Enter, Enter and Esc at its prompt).
  for (int i = 0; i < 4; ++i) {
    r.edit.add(child.key("\r"));
    child.send("\r\r\033");
    child.drain();
  }
  // Every order in turn, the records all read by now: name, level, status, walk.
  for (int i = 0; i < std::max(keys / 4, 4); ++i) r.sort.add(child.key("s"));
  child.send("\\");
  child.drain();
  for (char c : std::string("level 5")) r.filter.add(child.key(std::string(1, c)));
  child.send("\033");
  child.drain();
  child.send("q");
  const quintavo::bench::child_end end = quintavo::bench::wait_measured(child.pid(), child.start());
  r.maxrss_kb = end.maxrss_kb;
  r.status = WIFEXITED(end.wait_status) ? WEXITSTATUS(end.wait_status) : 128;
  return r;
}

// What strace saw of one run: the passes before the first screen, and the calls of the
// background read that follows it.
struct call_figures {
  bool traced = false;
  std::size_t getdents_before_screen = 0;
  std::size_t getdents_one_pass = 0;
  std::size_t records_opened = 0;    // openat of a record file that gave a descriptor
  std::size_t absent_lookups = 0;    // calls that looked a record up by name and found nothing
  std::size_t background_calls = 0;  // after the first screen, the terminal's own left out
  double calls_per_record() const {
    return records_opened == 0
               ? 0
               : static_cast<double>(background_calls) / static_cast<double>(records_opened);
  }
};

double wall_now() {
  timespec t{};
  clock_gettime(CLOCK_REALTIME, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

bool has_record_name(const std::string& line) {
  std::string upper = line;
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return upper.find(".QTV\"") != std::string::npos;
}

// The calls that serve the terminal: its waits, its size, its bytes in and out, signals looked at.
bool terminal_call(const std::string& call, const std::string& args) {
  for (const char* c : {"poll", "ioctl", "rt_sigpending", "rt_sigprocmask", "write", "pselect6",
                        "select", "clock_gettime", "clock_nanosleep", "nanosleep"})
    if (call == c) return true;
  return call == "read" && args.rfind("0,", 0) == 0;
}

call_figures traced_run(const std::string& binary, const fs::path& dir, std::size_t programs,
                        const fs::path& trace, std::chrono::milliseconds reading) {
  call_figures f;
  if (access("/usr/bin/strace", X_OK) != 0) return f;
  f.getdents_one_pass = getdents_of_one_pass(dir);
  double shown = 0;
  double quit = 0;
  {
    pty_child child(binary, dir, {"/usr/bin/strace", "-f", "-ttt", "-o", trace.string()});
    if (!child.started()) return f;
    std::string seen;
    if (!wait_first_screen(child, programs, seen)) {
      kill(child.pid(), SIGKILL);
      return f;
    }
    shown = wall_now();
    std::string ignored;
    child.read_until([](const std::string&) { return false; },
                     std::chrono::duration_cast<std::chrono::seconds>(reading), ignored);
    quit = wall_now();
    child.send("q");
    quintavo::bench::wait_measured(child.pid(), child.start());
  }
  std::ifstream in(trace);
  for (std::string line; std::getline(in, line);) {
    // "PID SECONDS.MICROS call(args) = result"
    std::istringstream words(line);
    std::string pid;
    double at = 0;
    if (!(words >> pid >> at)) continue;
    std::string rest;
    std::getline(words, rest);
    const std::size_t open = rest.find('(');
    if (open == std::string::npos || rest.find("resumed>") != std::string::npos) continue;
    const std::string call = rest.substr(1, open - 1);
    const std::string args = rest.substr(open + 1);
    if (call == "getdents64" && at < shown) ++f.getdents_before_screen;
    if (at < shown || at > quit) continue;
    const bool failed = rest.find(") = -1 ENOENT") != std::string::npos;
    if (has_record_name(rest) && failed) ++f.absent_lookups;
    if (call == "openat" && has_record_name(rest) && rest.find(") = -1") == std::string::npos)
      ++f.records_opened;
    if (!terminal_call(call, args)) ++f.background_calls;
  }
  f.traced = true;
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  quintavo::bench::run_options options{
      QUINTAVO_BINARY, fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path()};
  options.counts = {20000, 200000};
  int keys = 64;
  for (int i = 1; i < argc; ++i) {
    if (quintavo::bench::take_run_option(argc, argv, i, options)) continue;
    const std::string a = argv[i];
    if (a == "--keys" && i + 1 < argc) {
      keys = std::max(1, std::stoi(argv[++i]));
    } else {
      std::fprintf(stderr,
                   "usage: browse_speed [--binary PATH] [--dir DIR] [--counts N,N,...] [--keys K] "
                   "[--keep]\n");
      return 2;
    }
  }
  options.base /= "quintavo-browse-bench-" + std::to_string(getpid());
  fs::create_directories(options.base);
  std::printf("binary %s\nrun directories under %s, every other program with a record\n",
              options.binary.c_str(), options.base.c_str());
  std::printf("key times in ms, median/max, and the most bytes of an answer\n");

  const auto figures = [](const key_figures& k) {
    char text[64];
    std::snprintf(text, sizeof text, "%6.2f/%6.2f %6zu B", k.median_ms(), k.max_ms(),
                  k.max_bytes());
    return std::string(text);
  };
  std::vector<run_result> results;
  call_figures calls;
  bool ok = true;
  for (std::size_t n : options.counts) {
    const fs::path dir = generate(options.base, n);
    const run_result r = run_once(options.binary, dir, n, keys);
    results.push_back(r);
    std::printf(
        "%zu programs: first screen %.3f s (one pass over the directory %.3f s: %.2fx), "
        "%zu bytes; peak memory %ld kB%s\n",
        r.programs, r.shown_s, r.floor_s, r.floor_s > 0 ? r.shown_s / r.floor_s : 0.0,
        r.first_screen_bytes, r.maxrss_kb, r.status == 0 ? "" : "  (did not end well)");
    std::printf("  at once: sort %s | filter %s | search letter %.2f ms\n",
                figures(r.early_sort).c_str(), figures(r.early_filter).c_str(), r.early_search);
    std::printf("  Down in view %s | Down scrolling %s | PgDn %s\n", figures(r.down).c_str(),
                figures(r.scroll).c_str(), figures(r.page_down).c_str());
    std::printf("  End %s | search letter %s | sort %s | filter letter %s | Enter %s\n",
                figures(r.end).c_str(), figures(r.search).c_str(), figures(r.sort).c_str(),
                figures(r.filter).c_str(), figures(r.edit).c_str());
    std::fflush(stdout);
    ok = ok && r.status == 0;
    if (n == options.counts.back())
      calls = traced_run(options.binary, dir, n, options.base / "trace.txt",
                         std::chrono::milliseconds(3000));
    if (!options.keep) fs::remove_all(dir);
  }
  if (!options.keep) fs::remove_all(options.base);
  if (results.empty()) return 1;

  const run_result& big = results.back();
  const bool fast_start = big.shown_s > 0 && big.shown_s < show_limit_s;
  std::printf("%zu programs shown in %.3f s (limit %.1f s)  %s\n", big.programs, big.shown_s,
              show_limit_s, fast_start ? "ok" : "TOO SLOW");
  double slowest = 0;
  for (const run_result& r : results) {
    slowest = std::max(slowest, r.early_search);
    for (const key_figures* k : {&r.early_sort, &r.early_filter, &r.down, &r.scroll, &r.page_down,
                                 &r.end, &r.search, &r.sort, &r.filter, &r.edit})
      slowest = std::max(slowest, k->max_ms());
  }
  const bool fast_keys = slowest < key_limit_ms;
  std::printf("slowest key answered in %.2f ms (limit %.0f ms)  %s\n", slowest, key_limit_ms,
              fast_keys ? "ok" : "TOO SLOW");
  const std::size_t four_rows = big.first_screen_bytes * 4 / screen_rows;
  const bool few_bytes = big.down.max_bytes() <= four_rows;
  std::printf("Down in view: at most %zu bytes; four rows of the first screen: %zu  %s\n",
              big.down.max_bytes(), four_rows, few_bytes ? "ok" : "TOO MANY");
  bool flat = true;
  if (results.size() >= 2) {
    const run_result& small = results.front();
    const double per_row = static_cast<double>(big.maxrss_kb - small.maxrss_kb) * 1024.0 /
                           static_cast<double>(big.programs - small.programs);
    flat = per_row <= memory_limit_per_row;
    std::printf("peak memory %ld kB -> %ld kB: %.0f bytes a program (limit %.0f)  %s\n",
                small.maxrss_kb, big.maxrss_kb, per_row, memory_limit_per_row,
                flat ? "ok" : "TOO MUCH");
  }
  bool few_calls = true;
  if (calls.traced) {
    const bool one_pass = calls.getdents_before_screen <= calls.getdents_one_pass;
    const bool no_absent = calls.absent_lookups == 0;
    const bool per_record = calls.calls_per_record() <= calls_limit_per_record;
    few_calls = one_pass && no_absent && per_record;
    std::printf(
        "under strace, %zu programs: getdents64 before the first screen %zu, one pass %zu"
        "  %s\n",
        big.programs, calls.getdents_before_screen, calls.getdents_one_pass,
        one_pass ? "ok" : "MORE THAN ONE PASS");
    std::printf(
        "  background read for 3 s: %zu records opened, %zu record lookups that found "
        "nothing  %s, %.2f calls a record opened (limit %.1f)  %s\n",
        calls.records_opened, calls.absent_lookups, no_absent ? "ok" : "TOO MANY",
        calls.calls_per_record(), calls_limit_per_record, per_record ? "ok" : "TOO MANY");
  } else {
    std::printf("strace not found: the calls are not counted\n");
  }
  return ok && fast_start && fast_keys && few_bytes && flat && few_calls ? 0 : 1;
}
