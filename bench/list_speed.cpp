// SPDX-License-Identifier: GPL-3.0-or-later
// The audit over generated run directories of N program files on tmpfs: the real binary's
// `--list` in each format (CSV first), its output drained through a pipe, against two floors,
// the three run in turn, each run starting with the next of them, each a program of its own
// (the floors are this one, started again with --floor) measured from fork to reap. Both floors
// make one pass over the directory that collects the programs (by kind, as the walk meets them) and
// the records (indexed by their upper-cased names), then a row for each program into one 64 kB
// buffer written whole; a missing record costs no call:
// - bare: a present record opened relative to the directory with O_NOFOLLOW, read and closed;
//   the list should stay within 1.25x of it at 20,000 programs and more;
// - rules: what a read the rules allow adds for a present record: fstat (a regular file, on
//   the descriptor), the shared flock on it and the fgetxattr of its hidden mark (which the
//   read gives every row); the list should stay within 1.1x of it.
// Then, per N, `--check` against `--list` in text and JSON, alternately (within 1.2x), and
// --check's peak memory; peak memory may grow from the smallest N to the largest by 1 MB plus
// what one pass must hold (list_bytes_a_program, check_bytes_a_program). Once, over 200
// programs, a one-shot `--list PROGRAM` of a program without a record against one with a
// record (within 1.2x: a run that needed no watch pays no inotify teardown).
//
// usage: list_speed [--binary PATH] [--dir DIR] [--counts N,N,...] [--runs R] [--keep]
//        list_speed --floor bare|rules RUN_DIRECTORY   (one floor, its rows to standard output)
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "bench_support.h"

namespace {

namespace fs = std::filesystem;

#ifndef QUINTAVO_BINARY
#define QUINTAVO_BINARY "quintavo"
#endif

constexpr double time_limit_seconds = 0.5;  // "well under a second" for 20,000
// One pass holds every name until its end: a few bytes a program for the names, packed, and
// the case index of the records (its names and hash slots, about 30 bytes a record, two
// records in three programs here); the check also holds each program's group (8 bytes).
constexpr long max_memory_growth_kb = 1024;
constexpr double list_bytes_a_program = 40;
constexpr double check_bytes_a_program = 48;
constexpr double bare_target = 1.25;
constexpr double rules_target = 1.1;
constexpr double check_target = 1.2;
constexpr double one_shot_target = 1.2;

enum class floor_kind { bare, rules };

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

// `child` run in a child process whose standard output is drained through a pipe, measured
// from the fork until it is reaped.
run_result run_child(const std::function<void()>& child) {
  int out[2];
  if (::pipe(out) != 0) std::exit(1);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::close(out[1]);
    child();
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

// The real binary with `arguments` over `dir`, its output drained.
run_result run_once(const std::string& binary, const fs::path& dir,
                    const std::vector<std::string>& arguments) {
  const std::string otherrun = "OTHERRUN=" + dir.string();
  std::vector<char*> argv = {const_cast<char*>(binary.c_str())};
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  char* envp[] = {const_cast<char*>(otherrun.c_str()), const_cast<char*>("LANG=C.UTF-8"), nullptr};
  return run_child([&] { ::execve(argv[0], argv.data(), envp); });
}

run_result list_once(const std::string& binary, const fs::path& dir, const std::string& format) {
  return run_once(binary, dir, {"--list", "--format=" + format});
}

bool ends_with_ignoring_case(const char* name, std::size_t length, const char* ending) {
  const std::size_t tail = std::strlen(ending);
  return length >= tail && strcasecmp(name + length - tail, ending) == 0;
}

std::string upper_case(std::string_view name) {
  std::string upper(name);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper;
}

// Rows wait in one 64 kB buffer, written whole when the next would not fit.
class floor_output {
 public:
  floor_output() { buffer_.reserve(capacity); }
  void append(std::string_view text) {
    if (buffer_.size() + text.size() > capacity) flush();
    buffer_ += text;
  }
  void flush() {
    for (std::size_t at = 0; at < buffer_.size();) {
      const ssize_t n = ::write(1, buffer_.data() + at, buffer_.size() - at);
      if (n <= 0) ::_exit(1);
      at += static_cast<std::size_t>(n);
    }
    buffer_.clear();
  }

 private:
  static constexpr std::size_t capacity = std::size_t{1} << 16;
  std::string buffer_;
};

// A floor's row: the program, the record's first line (its level), its name, its second line.
void append_row(floor_output& out, std::string_view program, std::string_view record,
                std::string_view bytes) {
  const std::size_t level_end = std::min(bytes.find('\r'), bytes.size());
  const std::string_view level = bytes.substr(0, level_end);
  std::string_view comment = bytes.substr(std::min(level_end + 2, bytes.size()));
  comment = comment.substr(0, std::min(comment.find('\r'), comment.size()));
  std::string row;
  row.reserve(program.size() + record.size() + bytes.size() + 4);
  row.append(program).append(",").append(level).append(",").append(record).append(",");
  row.append(comment).append("\n");
  out.append(row);
}

// The floors' work, in a child in the run directory. One pass collects the programs (by
// kind, each kind met in the directory's order, as the walk meets them) and the records,
// indexed by their upper-cased names; then each program's row: a missing record costs no call,
// a present one is opened relative to the directory with O_NOFOLLOW, read (one read: a record
// is a few dozen bytes) and closed. The rules floor adds, for a present record, what a read
// the rules allow needs: fstat (a regular file, checked on the descriptor), the shared flock
// on that descriptor and the fgetxattr of its hidden mark. The rows go out 64 kB at a time.
[[noreturn]] void floor_child(floor_kind kind) {
  const int directory = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::unordered_map<std::string, std::string> records;  // upper case -> as spelt
  std::string programs[3];                               // each kind's names, NUL-ended
  const char* const extensions[] = {".EXE", ".COM", ".BAT"};
  DIR* d = ::fdopendir(::dup(directory));
  if (directory < 0 || d == nullptr) ::_exit(1);
  while (const dirent* e = ::readdir(d)) {
    const std::size_t length = std::strlen(e->d_name);
    if (ends_with_ignoring_case(e->d_name, length, ".QTV")) {
      records.emplace(upper_case({e->d_name, length}), std::string(e->d_name, length));
      continue;
    }
    for (int k = 0; k < 3; ++k) {
      if (ends_with_ignoring_case(e->d_name, length, extensions[k]))
        programs[k].append(e->d_name, length + 1);
    }
  }
  ::closedir(d);
  floor_output out;
  char buffer[4096];
  std::string record;
  for (const std::string& kind_names : programs) {
    for (std::size_t at = 0; at < kind_names.size();) {
      const std::string_view program(kind_names.c_str() + at);
      at += program.size() + 1;
      record = upper_case(program.substr(0, program.size() >= 4 ? program.size() - 4 : 0));
      record += ".QTV";
      const auto found = records.find(record);
      if (found == records.end()) {
        append_row(out, program, {}, {});
        continue;
      }
      const int fd = ::openat(directory, found->second.c_str(),
                              O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
      if (fd < 0) ::_exit(1);
      if (kind == floor_kind::rules) {
        struct stat st;
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) ::_exit(1);
        if (::flock(fd, LOCK_SH | LOCK_NB) != 0) ::_exit(1);
      }
      const ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got < 0) ::_exit(1);
      if (kind == floor_kind::rules) {
        char mark[64];
        (void)::fgetxattr(fd, "user.DOSATTRIB", mark, sizeof mark);
      }
      ::close(fd);
      append_row(out, program, found->second,
                 std::string_view(buffer, static_cast<std::size_t>(got)));
    }
  }
  out.flush();
  ::_exit(0);
}

// A floor, as a program of its own (this one, started again with --floor), so that it pays a
// process's start as the list does; its output drained as the list's is.
double floor_once(const fs::path& dir, floor_kind kind) {
  const std::string directory = dir.string();
  const char* argv[] = {"list_speed", "--floor", kind == floor_kind::bare ? "bare" : "rules",
                        directory.c_str(), nullptr};
  char* envp[] = {nullptr};
  const run_result result =
      run_child([&] { ::execve("/proc/self/exe", const_cast<char* const*>(argv), envp); });
  if (result.status != 0) {
    std::fprintf(stderr, "list_speed: the floor failed\n");
    std::exit(1);
  }
  return result.seconds;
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
    } else if (a == "--floor" && i + 2 < argc) {
      // One floor over an existing run directory, its rows to standard output: for strace or
      // perf to look at beside the list.
      const std::string kind = argv[++i];
      if (::chdir(argv[++i]) != 0) return 2;
      floor_child(kind == "bare" ? floor_kind::bare : floor_kind::rules);
    } else {
      std::fprintf(
          stderr,
          "usage: list_speed [--binary PATH] [--dir DIR] [--counts N,N,...] [--runs R] [--keep]\n"
          "       list_speed --floor bare|rules RUN_DIRECTORY\n");
      return 2;
    }
  }
  const fs::path dir = options.base / ("quintavo-list-" + std::to_string(::getpid()));
  bool ok = true;
  const auto median_of = [](std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
  };
  const auto failed_run = [&](const run_result& result, const char* what) {
    if (result.status == 0) return;
    std::fprintf(stderr, "list_speed: %s exited with %d\n", what, result.status);
    ok = false;
  };
  std::printf("%-8s %-6s %9s %12s %8s %9s %8s %7s %8s %7s\n", "files", "format", "seconds",
              "us per file", "peak kB", "bytes", "bare s", "ratio", "rules s", "ratio");
  std::vector<long> peaks;
  std::vector<long> check_peaks;
  for (std::size_t n : options.counts) {
    generate(dir, n);
    long peak = 0;
    for (const char* format : {"csv", "text", "json"}) {
      std::vector<double> times, bare, rules;
      run_result last;
      list_once(options.binary, dir, format);  // warm the directory and page caches
      for (int r = 0; r < runs; ++r) {
        // The three in turn, each run starting with the next of them.
        for (int step = 0; step < 3; ++step) {
          switch ((r + step) % 3) {
            case 0:
              last = list_once(options.binary, dir, format);
              failed_run(last, "--list");
              times.push_back(last.seconds);
              peak = std::max(peak, last.maxrss_kb);
              break;
            case 1: bare.push_back(floor_once(dir, floor_kind::bare)); break;
            default: rules.push_back(floor_once(dir, floor_kind::rules)); break;
          }
        }
      }
      const double median = median_of(times);
      const double to_bare = median / median_of(bare);
      const double to_rules = median / median_of(rules);
      std::printf("%-8zu %-6s %9.4f %12.2f %8ld %9zu %8.4f %7.3f %8.4f %7.3f\n", n, format, median,
                  median * 1e6 / static_cast<double>(n), last.maxrss_kb, last.bytes,
                  median_of(bare), to_bare, median_of(rules), to_rules);
      if (n >= 20000 && to_bare > bare_target) {
        std::printf("  %zu files took %.3fx the bare floor, over the %.2fx target\n", n, to_bare,
                    bare_target);
        ok = false;
      }
      if (n >= 20000 && to_rules > rules_target) {
        std::printf("  %zu files took %.3fx the rules floor, over the %.2fx target\n", n, to_rules,
                    rules_target);
        ok = false;
      }
      if (n == 20000 && median >= time_limit_seconds) {
        std::printf("  %zu files took %.3f s, over the %.1f s limit\n", n, median,
                    time_limit_seconds);
        ok = false;
      }
    }
    peaks.push_back(peak);
    // --check against the list in the same format, alternately.
    long check_peak = 0;
    for (const char* format : {"text", "json"}) {
      std::vector<double> checks, lists;
      const std::vector<std::string> check_arguments = {"--check",
                                                        std::string("--format=") + format};
      run_once(options.binary, dir, check_arguments);  // warm
      for (int r = 0; r < runs; ++r) {
        for (int step = 0; step < 2; ++step) {
          if ((r + step) % 2 == 0) {
            const run_result check = run_once(options.binary, dir, check_arguments);
            if (check.status != 0 && check.status != 1) failed_run(check, "--check");
            checks.push_back(check.seconds);
            check_peak = std::max(check_peak, check.maxrss_kb);
          } else {
            const run_result list = list_once(options.binary, dir, format);
            failed_run(list, "--list");
            lists.push_back(list.seconds);
          }
        }
      }
      const double ratio = median_of(checks) / median_of(lists);
      std::printf("%-8zu --check %-6s %9.4f s, --list %.4f s: %.3fx\n", n, format,
                  median_of(checks), median_of(lists), ratio);
      if (n >= 20000 && ratio > check_target) {
        std::printf("  over the %.2fx target\n", check_target);
        ok = false;
      }
    }
    std::printf("%-8zu --check peak %ld kB\n", n, check_peak);
    check_peaks.push_back(check_peak);
  }
  const auto grew_too_much = [&](const std::vector<long>& kb, double bytes_a_program,
                                 const char* what) {
    if (kb.size() < 2) return;
    const double programs =
        static_cast<double>(options.counts.back()) - static_cast<double>(options.counts.front());
    const double limit =
        static_cast<double>(max_memory_growth_kb) + programs * bytes_a_program / 1024;
    const double grown = static_cast<double>(kb.back() - kb.front());
    std::printf("%s peak memory grew from %ld kB to %ld kB (%.1f bytes a program; limit %.0f kB)\n",
                what, kb.front(), kb.back(), programs > 0 ? grown * 1024 / programs : 0.0, limit);
    if (grown > limit) {
      std::printf("  over the limit\n");
      ok = false;
    }
  };
  grew_too_much(peaks, list_bytes_a_program, "--list");
  grew_too_much(check_peaks, check_bytes_a_program, "--check");
  // The one-shot run in a small directory, where a pass over it costs next to nothing and an
  // inotify descriptor's teardown would show.
  generate(dir, 200);
  ok = one_shot(options.binary, dir) && ok;
  if (!options.keep) fs::remove_all(dir);
  std::printf(ok ? "within the limits\n" : "OUTSIDE the limits\n");
  return ok ? 0 : 1;
}
