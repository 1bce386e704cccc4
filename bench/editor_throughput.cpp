// SPDX-License-Identifier: GPL-3.0-or-later
// Drives the real editor through a pseudo-terminal over generated run directories of N program
// files, confirming each file with Enter in the level field, Enter in the comment field and
// Enter at the prompt. Reports the cost per file and the peak memory for every N, and checks
// that both stay flat.
//
// usage: editor_throughput [--binary PATH] [--dir DIR] [--counts N,N,...] [--records] [--keep]
//                          [--one-file R]
// --records gives every program a stored record first (so no record is looked up by a
// case-blind directory scan). --one-file R runs the walk over one program R times with a
// stored record and R times without, alternately, and compares when each ends.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numeric>
#include <string>
#include <string_view>
#include <vector>

#include "bench_support.h"

namespace {

namespace fs = std::filesystem;

#ifndef QUINTAVO_BINARY
#define QUINTAVO_BINARY "quintavo"
#endif

struct run_result {
  std::size_t files = 0;
  double seconds = 0;
  double last_output_seconds = 0;  // from the start until the last byte the editor wrote
  long maxrss_kb = 0;
  int status = -1;
  std::size_t records = 0;
  bool finished = false;
};

constexpr double max_cost_growth = 1.1;  // per file, from one N to the next
constexpr long max_memory_growth_kb = 2048;

// A stored level with a blank after it loads as 4 and is saved without it, so every saved
// record differs from the stored one.
constexpr std::string_view stored_record = "4 \r\nstored\r\n";
constexpr std::string_view saved_with_record = "4\r\nstored\r\n";
constexpr std::string_view saved_without_record = "1\r\n\r\n";

void generate(const fs::path& dir, std::size_t files, bool records) {
  quintavo::bench::generate_programs(dir, files, [records](const fs::path& run, std::size_t i) {
    if (!records) return;
    char name[32];
    std::snprintf(name, sizeof name, "P%07zu.QTV", i);
    std::ofstream(run / name, std::ios::binary) << stored_record;
  });
}

// Records holding what confirming with Enter three times saves.
std::size_t count_saved_records(const fs::path& dir, bool records) {
  const std::string_view expected = records ? saved_with_record : saved_without_record;
  std::size_t n = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().extension() != ".QTV") continue;
    std::ifstream in(e.path(), std::ios::binary);
    const std::string bytes(std::istreambuf_iterator<char>(in), {});
    if (bytes == expected) ++n;
  }
  return n;
}

run_result run_once(const std::string& binary, const fs::path& base, std::size_t files,
                    bool records) {
  run_result result;
  result.files = files;
  const fs::path dir = base / ("run-" + std::to_string(files));
  generate(dir, files, records);

  std::string input;
  input.reserve(files * 3);
  for (std::size_t i = 0; i < files; ++i) input += "\r\r\r";

  winsize size{};
  size.ws_row = 25;
  size.ws_col = 80;
  int master = -1;
  const auto begin = std::chrono::steady_clock::now();
  const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
  if (pid < 0) {
    std::perror("forkpty");
    return result;
  }
  if (pid == 0) {
    if (chdir(base.c_str()) != 0) _exit(126);
    setenv("OTHERRUN", dir.c_str(), 1);
    setenv("TERM", "xterm-256color", 1);
    unsetenv("NO_COLOR");
    execl(binary.c_str(), binary.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);

  // Type only once the editor shows its first file, so no key meets the terminal before the
  // editor has set it up.
  bool typing = false;
  std::string seen;
  std::size_t sent = 0;
  auto last_progress = std::chrono::steady_clock::now();
  char buffer[65536];
  for (;;) {
    pollfd p{master, static_cast<short>(POLLIN | (typing && sent < input.size() ? POLLOUT : 0)), 0};
    const int ready = poll(&p, 1, 200);
    if (ready < 0 && errno != EINTR) break;
    const auto now = std::chrono::steady_clock::now();
    if (ready > 0 && (p.revents & POLLIN)) {
      const ssize_t got = read(master, buffer, sizeof buffer);
      if (got <= 0 && errno != EAGAIN) break;  // EIO: the editor has closed the terminal
      if (got > 0) {
        last_progress = now;
        result.last_output_seconds = std::chrono::duration<double>(now - begin).count();
        if (!typing) {
          seen.append(buffer, static_cast<std::size_t>(got));
          if (seen.find("Filename") != std::string::npos) typing = true;
        }
      }
    } else if (ready > 0 && (p.revents & (POLLHUP | POLLERR))) {
      break;
    }
    if (ready > 0 && (p.revents & POLLOUT)) {
      const ssize_t put =
          write(master, input.data() + sent, std::min<std::size_t>(4096, input.size() - sent));
      if (put > 0) {
        sent += static_cast<std::size_t>(put);
        last_progress = now;
      }
    }
    if (!typing && now - begin > std::chrono::seconds(10)) typing = true;  // no file to show
    if (now - last_progress > std::chrono::seconds(60)) {
      std::fprintf(stderr, "editor_throughput: no progress for 60 s with %zu files; stopping it\n",
                   files);
      kill(pid, SIGKILL);
      break;
    }
  }
  const quintavo::bench::child_end end = quintavo::bench::wait_measured(pid, begin);
  result.seconds = end.seconds;
  close(master);
  result.status =
      WIFEXITED(end.wait_status) ? WEXITSTATUS(end.wait_status) : 128 + WTERMSIG(end.wait_status);
  result.maxrss_kb = end.maxrss_kb;
  result.records = count_saved_records(dir, records);
  result.finished = result.status == 0 && result.records == files && sent == input.size();
  return result;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double mean(const std::vector<double>& values) {
  return std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(values.size());
}

// The walk over one program, with a stored record and without, in alternate runs: when its
// last output came and when it ended. Without a record the walk saves a new file; it should
// end no later for that.
int one_file_runs(const quintavo::bench::run_options& options, int runs) {
  constexpr double max_ratio = 1.1;
  std::vector<double> ends[2];
  std::vector<double> outputs[2];
  bool ok = true;
  for (int i = 0; i < runs; ++i) {
    for (const bool records : {true, false}) {
      const run_result r = run_once(options.binary, options.base, 1, records);
      ok = ok && r.finished;
      ends[records ? 1 : 0].push_back(r.seconds * 1e3);
      outputs[records ? 1 : 0].push_back(r.last_output_seconds * 1e3);
    }
  }
  std::printf("the walk over one program, %d runs of each, alternately (ms from the start)\n",
              runs);
  std::printf("%-16s %12s %12s %10s %10s %10s\n", "", "last output", "(median)", "end mean",
              "median", "max");
  for (const bool records : {true, false}) {
    const int k = records ? 1 : 0;
    std::printf("%-16s %12.2f %12.2f %10.2f %10.2f %10.2f\n",
                records ? "with a record" : "without one", mean(outputs[k]), median(outputs[k]),
                mean(ends[k]), median(ends[k]), *std::max_element(ends[k].begin(), ends[k].end()));
  }
  const double mean_ratio = mean(ends[0]) / mean(ends[1]);
  const double median_ratio = median(ends[0]) / median(ends[1]);
  const bool close = mean_ratio <= max_ratio && median_ratio <= max_ratio;
  std::printf("without / with: mean x%.2f, median x%.2f (limit x%.2f)  %s\n", mean_ratio,
              median_ratio, max_ratio, close ? "ok" : "TOO LATE");
  if (!ok) std::printf("a run did not save its record\n");
  if (!options.keep) fs::remove_all(options.base);
  return ok && close ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  quintavo::bench::run_options options{
      QUINTAVO_BINARY, fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path()};
  bool records = false;
  int one_file = 0;
  for (int i = 1; i < argc; ++i) {
    if (quintavo::bench::take_run_option(argc, argv, i, options)) continue;
    const std::string a = argv[i];
    if (a == "--records") {
      records = true;
    } else if (a == "--one-file" && i + 1 < argc && std::atoi(argv[i + 1]) > 0) {
      one_file = std::atoi(argv[++i]);
    } else {
      std::fprintf(
          stderr,
          "usage: editor_throughput [--binary PATH] [--dir DIR] [--counts N,N,...] [--records] "
          "[--keep] [--one-file R]\n");
      return 2;
    }
  }
  options.base /= "quintavo-bench-" + std::to_string(getpid());
  fs::create_directories(options.base);
  if (one_file > 0) return one_file_runs(options, one_file);

  std::printf("binary %s\nrun directories under %s, %s\n", options.binary.c_str(),
              options.base.c_str(),
              records ? "every program with a stored record" : "no stored records");
  std::printf("%8s %10s %10s %11s %8s %7s\n", "files", "seconds", "us/file", "maxrss_kB", "saved",
              "status");
  std::vector<run_result> results;
  bool ok = true;
  for (std::size_t n : options.counts) {
    const run_result r = run_once(options.binary, options.base, n, records);
    results.push_back(r);
    std::printf("%8zu %10.3f %10.1f %11ld %8zu %7d%s\n", r.files, r.seconds,
                r.seconds * 1e6 / static_cast<double>(r.files), r.maxrss_kb, r.records, r.status,
                r.finished ? "" : "  (did not confirm every file)");
    std::fflush(stdout);
    ok = ok && r.finished;
    if (!options.keep) fs::remove_all(options.base / ("run-" + std::to_string(n)));
  }
  if (!options.keep) fs::remove_all(options.base);

  // Each N against the one before it: the cost per file may grow by a tenth at most, so ten
  // times the files take at most eleven times as long.
  for (std::size_t i = 1; i < results.size(); ++i) {
    const run_result& a = results[i - 1];
    const run_result& b = results[i];
    const double time_ratio = b.seconds / a.seconds;
    const double cost_ratio =
        time_ratio * static_cast<double>(a.files) / static_cast<double>(b.files);
    const bool flat = cost_ratio <= max_cost_growth;
    std::printf("%zu -> %zu files: time x%.2f, cost per file x%.2f (limit x%.2f)  %s\n", a.files,
                b.files, time_ratio, cost_ratio, max_cost_growth, flat ? "ok" : "TOO SLOW");
    ok = ok && flat;
  }
  if (results.size() >= 2) {
    const long growth = results.back().maxrss_kb - results.front().maxrss_kb;
    const bool small = growth <= max_memory_growth_kb;
    std::printf("peak memory %ld kB -> %ld kB: growth %ld kB (limit %ld kB)  %s\n",
                results.front().maxrss_kb, results.back().maxrss_kb, growth, max_memory_growth_kb,
                small ? "ok" : "TOO MUCH");
    ok = ok && small;
  }
  return ok ? 0 : 1;
}
