// SPDX-License-Identifier: GPL-3.0-or-later
// The case index's memory while another process churns the directory: a directory of N entries
// (programs and records, half each), the index built and watched as a long browse holds it, then
// a child that makes and removes records as fast as it can while this process looks names up
// without pause (each lookup applies the queued changes). Prints the index's allocated bytes, the
// bytes its live names take and the process's resident memory before, during and after the
// churn, and ends with status 1 when the index ever holds more than twice its live names plus
// 1 MB.
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <thread>

#include "platform/case_index.h"

namespace {

namespace fs = std::filesystem;
using steady = std::chrono::steady_clock;

long resident_kb() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0;
  long resident = 0;
  statm >> pages >> resident;
  return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

void touch(const fs::path& path) { std::ofstream(path) << "1\r\n\r\n"; }

std::string record(std::size_t n) {
  char name[32];
  std::snprintf(name, sizeof name, "C%07zu.QTV", n);
  return name;
}

// Makes a new record and removes the oldest, for ever: the count stays, the names move on.
[[noreturn]] void churn(const fs::path& dir, std::size_t live, std::atomic<std::size_t>& made) {
  for (std::size_t n = 0;; ++n) {
    touch(dir / record(n + live));
    ::unlink((dir / record(n)).c_str());
    made.store(n + 1, std::memory_order_relaxed);
  }
}

struct sample {
  quintavo::case_index_memory memory;
  long rss_kb = 0;
};

sample take_sample() { return {quintavo::case_index_memory_use(), resident_kb()}; }

void print(const char* when, double seconds, const sample& s) {
  std::printf("%-7s %7.1f s  names %7zu  live %9zu B  allocated %9zu B  rss %7ld kB  scans %llu\n",
              when, seconds, s.memory.names, s.memory.live, s.memory.allocated, s.rss_kb,
              static_cast<unsigned long long>(quintavo::case_index_scans()));
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t entries = 105000;
  int seconds = 120;
  fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
  bool keep = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--entries" && i + 1 < argc) {
      entries = std::strtoul(argv[++i], nullptr, 10);
    } else if (a == "--seconds" && i + 1 < argc) {
      seconds = static_cast<int>(std::strtol(argv[++i], nullptr, 10));
    } else if (a == "--dir" && i + 1 < argc) {
      base = argv[++i];
    } else if (a == "--keep") {
      keep = true;
    } else {
      std::fprintf(stderr, "usage: index_churn [--entries N] [--seconds S] [--dir DIR] [--keep]\n");
      return 2;
    }
  }
  const fs::path dir = base / ("quintavo-index-churn-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::size_t records = entries / 2;
  for (std::size_t n = 0; n < entries - records; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "P%07zu.EXE", n);
    std::ofstream(dir / name) << "MZ";
  }
  for (std::size_t n = 0; n < records; ++n) touch(dir / record(n));
  const std::string where = dir.string() + "/";
  // The first lookup scans; one after a change scans again and watches from then on.
  (void)quintavo::smallest_case_variant(where, "nothing.qtv");
  touch(dir / "X.QTV");
  (void)quintavo::smallest_case_variant(where, "nothing.qtv");
  const sample before = take_sample();
  print("before", 0.0, before);

  void* shared = ::mmap(nullptr, sizeof(std::atomic<std::size_t>), PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED) return 2;
  auto* made = new (shared) std::atomic<std::size_t>(0);
  const pid_t child = ::fork();
  if (child == 0) churn(dir, records, *made);
  const steady::time_point start = steady::now();
  std::size_t worst_allocated = before.memory.allocated;
  std::size_t worst_over = 0;  // what allocated was over its limit at worst
  const auto check = [&](const sample& s) {
    worst_allocated = std::max(worst_allocated, s.memory.allocated);
    const std::size_t limit = 2 * s.memory.live + std::size_t{1024} * 1024;
    if (s.memory.allocated > limit) worst_over = std::max(worst_over, s.memory.allocated - limit);
  };
  std::size_t lookups = 0;
  auto next_print = start + std::chrono::seconds(std::max(1, seconds / 6));
  while (steady::now() - start < std::chrono::seconds(seconds)) {
    (void)quintavo::smallest_case_variant(where, "nothing.qtv");
    ++lookups;
    if (lookups % 64 == 0) check(take_sample());
    if (steady::now() >= next_print) {
      const double at = std::chrono::duration<double>(steady::now() - start).count();
      print("during", at, take_sample());
      next_print += std::chrono::seconds(std::max(1, seconds / 6));
    }
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  (void)quintavo::smallest_case_variant(where, "nothing.qtv");
  const sample after = take_sample();
  check(after);
  const double at = std::chrono::duration<double>(steady::now() - start).count();
  print("after", at, after);
  std::printf("records made and removed %zu; lookups %zu; largest allocation %zu B; %s\n",
              made->load(), lookups, worst_allocated,
              worst_over == 0 ? "within 2 x live + 1 MB throughout" : "OVER 2 x live + 1 MB");
  if (!keep) fs::remove_all(dir);
  return worst_over == 0 ? 0 : 1;
}
