// SPDX-License-Identifier: GPL-3.0-or-later
// The browse screen of the real binary on a pseudo-terminal (80x24, xterm-256color, UTF-8) over
// generated run directories: the time from start until the first screen is out, then for keys
// one at a time (a search's first letter typed at once, while the rows out of view are still
// being read; Down inside the view, Down that scrolls, the letters of a search) the time
// until the terminal has the whole answer and its bytes, and the peak memory per program.
//
// usage: browse_speed [--binary PATH] [--dir DIR] [--counts N,N,...] [--keys K] [--keep]
// Ends with status 1 when 20,000 programs (the largest count) take 0.3 s or more to show, a key
// takes 16 ms or more, a Down inside the view sends more bytes than the four rows it changes
// (title, old and new row, status line) take when the first screen draws them, or memory grows
// by more than 400 bytes a program from the smallest count to the largest.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "bench_support.h"

namespace {

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

constexpr int screen_rows = 24;
constexpr double show_limit_s = 0.3;
constexpr double key_limit_ms = 16.0;
constexpr double memory_limit_per_row = 400.0;
// How long the terminal stays quiet before an answer counts as complete.
constexpr auto quiet = std::chrono::milliseconds(40);

double ms_between(clock_type::time_point a, clock_type::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

class pty_child {
 public:
  pty_child(const std::string& binary, const fs::path& dir) {
    winsize size{};
    size.ws_row = screen_rows;
    size.ws_col = 80;
    start_ = clock_type::now();
    pid_ = forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ == 0) {
      setenv("TERM", "xterm-256color", 1);
      setenv("LC_ALL", "C.UTF-8", 1);
      unsetenv("NO_COLOR");
      execl(binary.c_str(), binary.c_str(), "--browse", "-C", dir.c_str(),
            static_cast<char*>(nullptr));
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
    if (write(master_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) return {};
    std::string answer;
    auto last = sent;
    for (;;) {
      const std::size_t before = answer.size();
      read_some(static_cast<int>(quiet.count()), answer);
      if (answer.size() == before) break;
      last = clock_type::now();
    }
    return {answer.size(), ms_between(sent, last)};
  }

  // Sends `bytes` at once and reads until the answer holds `shown`: the time that took.
  double until_shown(const std::string& bytes, const std::string& shown) {
    const auto sent = clock_type::now();
    if (write(master_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) return 0;
    std::string answer;
    const auto at =
        read_until([&](const std::string& s) { return s.find(shown) != std::string::npos; },
                   std::chrono::seconds(30), answer);
    return at == clock_type::time_point{} ? 0 : ms_between(sent, at);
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
  std::size_t first_screen_bytes = 0;
  double early_search = 0;  // ms for the first letter of a search typed right at the start
  key_figures down, scroll, search;
  long maxrss_kb = 0;
  int status = -1;
};

run_result run_once(const std::string& binary, const fs::path& base, std::size_t programs,
                    int keys) {
  run_result r;
  r.programs = programs;
  const fs::path dir = base / ("run-" + std::to_string(programs));
  // Every other program with a record, so both kinds of row are met.
  quintavo::bench::generate_programs(dir, programs, [](const fs::path& run, std::size_t i) {
    if (i % 2 != 0) return;
    char name[32];
    std::snprintf(name, sizeof name, "P%07zu.QTV", i);
    std::ofstream(run / name, std::ios::binary) << "5\r\nprogram " << i << "\r\n";
  });

  pty_child child(binary, dir);
  if (!child.started()) return r;
  const std::string counter = "1/" + std::to_string(programs) + " ";
  std::string seen;
  const auto shown = child.read_until(
      [&](const std::string& s) {
        const std::size_t at = s.find(counter);
        return at != std::string::npos && s.find("quit", at) != std::string::npos;
      },
      std::chrono::seconds(30), seen);
  if (shown == clock_type::time_point{}) {
    kill(child.pid(), SIGKILL);
    return r;
  }
  r.shown_s = ms_between(child.start(), shown) / 1000.0;
  r.first_screen_bytes = seen.size();
  // At once, while the rows out of view are still being read: a search needs them all.
  // The letter shows on the status line once the search has looked at every row.
  r.early_search = child.until_shown("/P", "P");
  child.key("\r");
  child.key("\033OH");

  const std::string down = "\033OB";  // the cursor keys in the application mode keypad sets
  for (int round = 0; round < std::max(keys / 16, 1); ++round) {
    for (int i = 0; i < 16; ++i) r.down.add(child.key(down));  // inside the 19 rows in view
    child.key("\033OH");                                       // Home: back to the top
  }
  child.key("\033OF");  // End: from the bottom of the view, every Down scrolls
  child.key("\033OH");
  for (int i = 0; i < 19; ++i) child.key(down);
  for (int i = 0; i < keys; ++i) r.scroll.add(child.key(down));
  child.key("/");
  for (char c : std::string("P00" + std::to_string(programs / 2 + 7)))
    r.search.add(child.key(std::string(1, c)));
  child.send("\r");
  child.drain();
  child.send("q");
  const quintavo::bench::child_end end = quintavo::bench::wait_measured(child.pid(), child.start());
  r.maxrss_kb = end.maxrss_kb;
  r.status = WIFEXITED(end.wait_status) ? WEXITSTATUS(end.wait_status) : 128;
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  quintavo::bench::run_options options{
      QUINTAVO_BINARY, fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path()};
  options.counts = {2000, 20000};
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
  std::printf("%8s %8s %7s %8s | %-22s | %-22s | %-22s | %9s\n", "programs", "shown_s", "bytes",
              "early_ms", "Down in view: ms med/max, B", "Down scrolling", "search letter",
              "maxrss_kB");

  std::vector<run_result> results;
  bool ok = true;
  for (std::size_t n : options.counts) {
    const run_result r = run_once(options.binary, options.base, n, keys);
    results.push_back(r);
    const auto figures = [](const key_figures& k) {
      char text[64];
      std::snprintf(text, sizeof text, "%5.2f/%5.2f %6zu", k.median_ms(), k.max_ms(),
                    k.max_bytes());
      return std::string(text);
    };
    std::printf("%8zu %8.3f %7zu %8.2f | %-22s | %-22s | %-22s | %9ld%s\n", r.programs, r.shown_s,
                r.first_screen_bytes, r.early_search, figures(r.down).c_str(),
                figures(r.scroll).c_str(), figures(r.search).c_str(), r.maxrss_kb,
                r.status == 0 ? "" : "  (did not end well)");
    std::fflush(stdout);
    ok = ok && r.status == 0;
    if (!options.keep) fs::remove_all(options.base / ("run-" + std::to_string(n)));
  }
  if (!options.keep) fs::remove_all(options.base);
  if (results.empty()) return 1;

  const run_result& big = results.back();
  const bool fast_start = big.shown_s > 0 && big.shown_s < show_limit_s;
  std::printf("%zu programs shown in %.3f s (limit %.1f s)  %s\n", big.programs, big.shown_s,
              show_limit_s, fast_start ? "ok" : "TOO SLOW");
  double slowest = 0;
  for (const run_result& r : results) slowest = std::max(slowest, r.early_search);
  for (const run_result& r : results)
    for (const key_figures* k : {&r.down, &r.scroll, &r.search})
      slowest = std::max(slowest, k->max_ms());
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
  return ok && fast_start && fast_keys && few_bytes && flat ? 0 : 1;
}
