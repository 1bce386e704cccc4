// SPDX-License-Identifier: GPL-3.0-or-later
// The audit over generated run directories of N program files on tmpfs: the real binary's
// `--list` in each format, its output drained through a pipe. Reports the median wall time
// and the peak memory for every N, and checks that 20,000 programs take well under a second
// and that memory stays flat. Each run alternates with two floors, children measured from fork
// to reap as the list is:
// - bare: the walk's three passes over the directory, and open, read and close of every record
//   file there (found in the first pass, by its own name); at 20,000 programs the list should
//   stay within 1.25x of it;
// - locked: the calls the list's rules need, as a minimal loop: one pass, read through before
//   its programs are met, holds the programs of the three kinds and builds a case map of the
//   records; a missing record costs no call; a present one is opened relative to the directory
//   with O_NOFOLLOW, fstat, flocked shared on its own descriptor, read and closed. The list's
//   distance from it is what it spends beyond the calls its rules need.
// Then, per N: --check's peak memory (flat in N, as the list's); and once, over 200 programs, a
// one-shot `--list PROGRAM` of a program without a record against one with a record (within
// 1.2x: a run that needed no watch pays no inotify teardown).
//
// usage: list_speed [--binary PATH] [--dir DIR] [--counts N,N,...] [--runs R] [--keep]
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bench_support.h"

namespace {

namespace fs = std::filesystem;

#ifndef QUINTAVO_BINARY
#define QUINTAVO_BINARY "quintavo"
#endif

constexpr double time_limit_seconds = 0.5;  // "well under a second" for 20,000
constexpr long max_memory_growth_kb = 1024;
constexpr double floor_target = 1.25;
constexpr double one_shot_target = 1.2;

enum class floor_kind { bare, locked };

// Every program has a record but one in three; one record in ten is spelled in lower case,
// so the lookup ignoring case is part of the cost.
void generate(const fs::path& dir, std::size_t files) {
  quintavo::bench::generate_programs(dir, files, [](const fs::path& run, std::size_t i) {
    if (i % 3 == 2) return;
    char name[32];
    std::snprintf(name, sizeof name, i % 10 == 0 ? "p%07zu.qtv" : "P%07zu.QTV", i);
    std::ofstream(run / name, std::ios::binary)
        << (i % 11) << "\r\nComment, \"number\" " << i << "\r\n";
  });
}

struct run_result {
  double seconds = 0;
  long maxrss_kb = 0;
  std::size_t bytes = 0;
  int status = -1;
};

// The real binary with `arguments` over `dir`, its output drained.
run_result run_once(const std::string& binary, const fs::path& dir,
                    const std::vector<std::string>& arguments) {
  int out[2];
  if (::pipe(out) != 0) std::exit(1);
  const std::string otherrun = "OTHERRUN=" + dir.string();
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::close(out[1]);
    std::vector<char*> argv = {const_cast<char*>(binary.c_str())};
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    char* envp[] = {const_cast<char*>(otherrun.c_str()), const_cast<char*>("LANG=C.UTF-8"),
                    nullptr};
    ::execve(argv[0], argv.data(), envp);
    ::_exit(127);
  }
  ::close(out[1]);
  run_result result;
  char buffer[65536];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
    result.bytes += static_cast<std::size_t>(n);
  ::close(out[0]);
  const quintavo::bench::child_end end = quintavo::bench::wait_measured(pid, start);
  result.seconds = end.seconds;
  result.maxrss_kb = end.maxrss_kb;
  result.status = WIFEXITED(end.wait_status) ? WEXITSTATUS(end.wait_status) : -1;
  return result;
}

run_result list_once(const std::string& binary, const fs::path& dir, const std::string& format) {
  return run_once(binary, dir, {"--list", "--format=" + format});
}

bool ends_with_ignoring_case(const char* name, const char* ending) {
  const std::size_t length = std::strlen(name);
  const std::size_t tail = std::strlen(ending);
  return length >= tail && strcasecmp(name + length - tail, ending) == 0;
}

[[noreturn]] void bare_floor() {
  char buffer[4096];
  for (int pass = 0; pass < 3; ++pass) {
    DIR* d = ::opendir(".");
    while (const dirent* e = ::readdir(d)) {
      if (pass != 0 || !ends_with_ignoring_case(e->d_name, ".QTV")) continue;
      const int fd = ::open(e->d_name, O_RDONLY | O_CLOEXEC);
      if (fd < 0 || ::read(fd, buffer, sizeof buffer) < 0) ::_exit(1);
      ::close(fd);
    }
    ::closedir(d);
  }
  ::_exit(0);
}

std::string upper_case(const char* name) {
  std::string upper = name;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper;
}

// The record of `program` read as the list's rules need: looked up in the case map; a missing
// one costs nothing; a present one is opened relative to the directory, checked on its
// descriptor, share-locked, read and closed.
void read_locked(int directory, const std::map<std::string, std::string>& index,
                 const std::string& program, char (&buffer)[4096]) {
  const std::string record = upper_case(program.substr(0, program.size() - 4).c_str()) + ".QTV";
  const auto found = index.find(record);
  if (found == index.end()) return;
  const int fd = ::openat(directory, found->second.c_str(),
                          O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) ::_exit(1);
  struct stat st;
  ::fstat(fd, &st);
  ::flock(fd, LOCK_SH | LOCK_NB);
  if (::read(fd, buffer, sizeof buffer) < 0) ::_exit(1);
  ::close(fd);
}

[[noreturn]] void locked_floor() {
  std::map<std::string, std::string> index;  // upper case -> as spelt, of every record
  std::vector<std::string> kinds[3];         // the programs of each pass, met after it
  const int directory = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  char buffer[4096];
  DIR* d = ::opendir(".");
  while (const dirent* e = ::readdir(d)) {
    if (ends_with_ignoring_case(e->d_name, ".QTV")) index.emplace(upper_case(e->d_name), e->d_name);
    const char* const extensions[] = {".EXE", ".COM", ".BAT"};
    for (int kind = 0; kind < 3; ++kind) {
      if (ends_with_ignoring_case(e->d_name, extensions[kind])) kinds[kind].emplace_back(e->d_name);
    }
  }
  ::closedir(d);
  for (const auto& programs : kinds) {
    for (const std::string& program : programs) read_locked(directory, index, program, buffer);
  }
  ::_exit(0);
}

// A floor, in a child.
double floor_once(const fs::path& dir, floor_kind kind) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(dir.c_str()) != 0) ::_exit(1);
    kind == floor_kind::bare ? bare_floor() : locked_floor();
  }
  const quintavo::bench::child_end end = quintavo::bench::wait_measured(pid, start);
  if (!WIFEXITED(end.wait_status) || WEXITSTATUS(end.wait_status) != 0) {
    std::fprintf(stderr, "list_speed: the floor failed\n");
    std::exit(1);
  }
  return end.seconds;
}

// A one-shot `--list PROGRAM` in `dir`: P0000002.BAT has no record, P0000001.COM has one;
// alternated.
bool one_shot(const std::string& binary, const fs::path& dir) {
  constexpr int runs = 41;
  std::vector<double> without, with;
  for (int r = 0; r < runs; ++r) {
    without.push_back(run_once(binary, dir, {"--list", "P0000002.BAT"}).seconds);
    with.push_back(run_once(binary, dir, {"--list", "P0000001.COM"}).seconds);
  }
  std::sort(without.begin(), without.end());
  std::sort(with.begin(), with.end());
  const double ratio = without[runs / 2] / with[runs / 2];
  std::printf("one-shot --list: without a record %.2f ms, with one %.2f ms: %.3fx\n",
              without[runs / 2] * 1e3, with[runs / 2] * 1e3, ratio);
  if (ratio > one_shot_target) {
    std::printf("  over the %.2fx target\n", one_shot_target);
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  quintavo::bench::run_options options{QUINTAVO_BINARY, "/dev/shm"};
  int runs = 5;
  for (int i = 1; i < argc; ++i) {
    if (quintavo::bench::take_run_option(argc, argv, i, options)) continue;
    const std::string a = argv[i];
    if (a == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else {
      std::fprintf(
          stderr,
          "usage: list_speed [--binary PATH] [--dir DIR] [--counts N,N,...] [--runs R] [--keep]\n");
      return 2;
    }
  }
  const fs::path dir = options.base / ("quintavo-list-" + std::to_string(::getpid()));
  bool ok = true;
  std::printf("%-8s %-6s %9s %12s %8s %9s %8s %7s %9s %7s\n", "files", "format", "seconds",
              "us per file", "peak kB", "bytes", "bare s", "ratio", "locked s", "ratio");
  std::vector<long> peaks;
  std::vector<long> check_peaks;
  for (std::size_t n : options.counts) {
    generate(dir, n);
    long peak = 0;
    for (const char* format : {"text", "csv", "json"}) {
      std::vector<double> times, bare, locked;
      run_result last;
      list_once(options.binary, dir, format);  // warm the directory and page caches
      for (int r = 0; r < runs; ++r) {
        const auto floors = [&] {
          bare.push_back(floor_once(dir, floor_kind::bare));
          locked.push_back(floor_once(dir, floor_kind::locked));
        };
        if (r % 2 == 1) floors();
        last = list_once(options.binary, dir, format);
        if (r % 2 == 0) floors();
        if (last.status != 0) {
          std::fprintf(stderr, "list_speed: --list exited with %d\n", last.status);
          ok = false;
        }
        times.push_back(last.seconds);
        peak = std::max(peak, last.maxrss_kb);
      }
      const auto median_of = [](std::vector<double>& values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
      };
      const double median = median_of(times);
      const double bare_median = median_of(bare);
      const double locked_median = median_of(locked);
      const double ratio = median / bare_median;
      std::printf("%-8zu %-6s %9.4f %12.2f %8ld %9zu %8.4f %7.3f %9.4f %7.3f\n", n, format, median,
                  median * 1e6 / static_cast<double>(n), last.maxrss_kb, last.bytes, bare_median,
                  ratio, locked_median, median / locked_median);
      if (n >= 20000 && ratio > floor_target) {
        std::printf("  %zu files took %.3fx the floor, over the %.2fx target\n", n, ratio,
                    floor_target);
        ok = false;
      }
      if (n >= 20000 && median >= time_limit_seconds) {
        std::printf("  %zu files took %.3f s, over the %.1f s limit\n", n, median,
                    time_limit_seconds);
        ok = false;
      }
    }
    peaks.push_back(peak);
    const run_result check = run_once(options.binary, dir, {"--check", "--format=json"});
    std::printf("%-8zu --check peak %ld kB (%.4f s)\n", n, check.maxrss_kb, check.seconds);
    check_peaks.push_back(check.maxrss_kb);
  }
  if (peaks.size() > 1 && peaks.back() - peaks.front() > max_memory_growth_kb) {
    std::printf("peak memory grew from %ld kB to %ld kB\n", peaks.front(), peaks.back());
    ok = false;
  }
  // The one-shot run in a small directory, where a pass over it costs next to nothing and an
  // inotify descriptor's teardown would show.
  generate(dir, 200);
  ok = one_shot(options.binary, dir) && ok;
  if (check_peaks.size() > 1 && check_peaks.back() - check_peaks.front() > max_memory_growth_kb) {
    std::printf("--check's peak memory grew from %ld kB to %ld kB\n", check_peaks.front(),
                check_peaks.back());
    ok = false;
  }
  if (!options.keep) fs::remove_all(dir);
  std::printf(ok ? "within the limits\n" : "OUTSIDE the limits\n");
  return ok ? 0 : 1;
}
