// SPDX-License-Identifier: GPL-3.0-or-later
#include "bench_support.h"

#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace quintavo::bench {

// Sets up the generated directories, parses the shared options and reaps the timed child; these
// functions keep no state between calls, so a caller takes its own start time before forking and
// hands it to the wait.
void generate_programs(
    const std::filesystem::path& dir, std::size_t files,
    const std::function<void(const std::filesystem::path&, std::size_t)>& after_each) {
  // Whatever `dir` already holds is deleted, so no record from an earlier run survives into this
  // one.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  static const char* extensions[] = {"EXE", "COM", "BAT"};
  for (std::size_t i = 0; i < files; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "P%07zu.%s", i, extensions[i % 3]);
    std::ofstream(dir / name) << "MZ";
    if (after_each) after_each(dir, i);
  }
}

std::vector<std::size_t> parse_counts(const std::string& text) {
  std::vector<std::size_t> counts;
  std::stringstream in(text);
  // An empty item, as in "200,,5", makes stoul throw std::invalid_argument; an empty text gives no
  // counts.
  for (std::string item; std::getline(in, item, ',');) counts.push_back(std::stoul(item));
  return counts;
}

bool take_run_option(int argc, char** argv, int& i, run_options& options) {
  const std::string a = argv[i];
  // An option given last without its value falls through to false, so the callers print their
  // usage.
  if (a == "--binary" && i + 1 < argc) {
    options.binary = argv[++i];
  } else if (a == "--dir" && i + 1 < argc) {
    options.base = argv[++i];
  } else if (a == "--counts" && i + 1 < argc) {
    options.counts = parse_counts(argv[++i]);
  } else if (a == "--keep") {
    options.keep = true;
  } else {
    return false;
  }
  return true;
}

child_end wait_measured(pid_t pid, std::chrono::steady_clock::time_point start) {
  child_end end;
  rusage usage{};
  ::wait4(pid, &end.wait_status, 0, &usage);
  // The clock is read after wait4 returns, so the child's exit is timed too.
  end.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  end.maxrss_kb = usage.ru_maxrss;
  return end;
}

}  // namespace quintavo::bench
