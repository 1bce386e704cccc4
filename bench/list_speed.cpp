// The audit over generated run directories of N program files on tmpfs: the real binary's
// `--list` in each format, its output drained through a pipe. Reports the median wall time
// and the peak memory for every N, and checks that 20,000 programs take well under a second
// and that memory stays flat.
//
// usage: list_speed [--binary PATH] [--dir DIR] [--counts N,N,...] [--runs R] [--keep]
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

run_result list_once(const std::string& binary, const fs::path& dir, const std::string& format) {
  int out[2];
  if (::pipe(out) != 0) std::exit(1);
  const std::string otherrun = "OTHERRUN=" + dir.string();
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::close(out[1]);
    const std::string format_option = "--format=" + format;
    char* argv[] = {const_cast<char*>(binary.c_str()), const_cast<char*>("--list"),
                    const_cast<char*>(format_option.c_str()), nullptr};
    char* envp[] = {const_cast<char*>(otherrun.c_str()), const_cast<char*>("LANG=C.UTF-8"),
                    nullptr};
    ::execve(argv[0], argv, envp);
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
  std::printf("%-8s %-6s %10s %12s %12s %10s\n", "files", "format", "seconds", "us per file",
              "peak kB", "bytes");
  std::vector<long> peaks;
  for (std::size_t n : options.counts) {
    generate(dir, n);
    long peak = 0;
    for (const char* format : {"text", "csv", "json"}) {
      std::vector<double> times;
      run_result last;
      list_once(options.binary, dir, format);  // warm the directory and page caches
      for (int r = 0; r < runs; ++r) {
        last = list_once(options.binary, dir, format);
        if (last.status != 0) {
          std::fprintf(stderr, "list_speed: --list exited with %d\n", last.status);
          ok = false;
        }
        times.push_back(last.seconds);
        peak = std::max(peak, last.maxrss_kb);
      }
      std::sort(times.begin(), times.end());
      const double median = times[times.size() / 2];
      std::printf("%-8zu %-6s %10.4f %12.2f %12ld %10zu\n", n, format, median,
                  median * 1e6 / static_cast<double>(n), last.maxrss_kb, last.bytes);
      if (n >= 20000 && median >= time_limit_seconds) {
        std::printf("  %zu files took %.3f s, over the %.1f s limit\n", n, median,
                    time_limit_seconds);
        ok = false;
      }
    }
    peaks.push_back(peak);
  }
  if (peaks.size() > 1 && peaks.back() - peaks.front() > max_memory_growth_kb) {
    std::printf("peak memory grew from %ld kB to %ld kB\n", peaks.front(), peaks.back());
    ok = false;
  }
  if (!options.keep) fs::remove_all(dir);
  std::printf(ok ? "within the limits\n" : "OUTSIDE the limits\n");
  return ok ? 0 : 1;
}
