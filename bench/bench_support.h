// SPDX-License-Identifier: GPL-3.0-or-later
// What the benchmarks that run the real binary share: the run directory they generate, the
// options they all take, and the wait that measures a child.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace quintavo::bench {

// Empties `dir` and fills it with `files` programs P0000000.EXE, P0000001.COM, P0000002.BAT,
// ... each holding "MZ"; `after_each(dir, i)` runs right after program i is written, so that
// what it adds lands in the directory in the same order.
void generate_programs(
    const std::filesystem::path& dir, std::size_t files,
    const std::function<void(const std::filesystem::path&, std::size_t)>& after_each = nullptr);

// "200,2000,20000" as numbers.
std::vector<std::size_t> parse_counts(const std::string& text);

// The options every benchmark of the real binary takes: --binary PATH, --dir DIR (where its run
// directories go), --counts N,N,... and --keep (the run directories are not removed).
struct run_options {
  std::string binary;
  std::filesystem::path base;
  std::vector<std::size_t> counts = {200, 2000, 20000};
  bool keep = false;
};

// When argv[i] is one of those options (with its value, when it takes one), takes it, moves `i`
// onto its last word and is true.
bool take_run_option(int argc, char** argv, int& i, run_options& options);

struct child_end {
  int wait_status = 0;  // as waitpid gives it
  double seconds = 0;   // from `start` until the child was reaped
  long maxrss_kb = 0;   // the child's peak resident memory
};

// Waits for `pid` and measures it from `start`.
child_end wait_measured(pid_t pid, std::chrono::steady_clock::time_point start);

}  // namespace quintavo::bench
