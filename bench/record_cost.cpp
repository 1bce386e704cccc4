// SPDX-License-Identifier: GPL-3.0-or-later
// The record's cost floor: save_access_record against a bare loop of the system calls a crash-safe
// replace needs, load_access_record against a bare open/read/close, both in the same directory,
// and the lookup of an absent record in directories of 200 to 20,000 programs.
//
// usage: record_cost [--dir=PARENT] [benchmark flags]
// The scratch directory is made under PARENT (default $TMPDIR, else /tmp) and removed afterwards;
// the file system it lies on is printed in the context. Each *_paired benchmark runs the real
// call and its floor in turn within one loop, so that disk noise (large on a shared disk) falls
// on both alike, and reports both times per call and their ratio; the ratio's median over
// --benchmark_repetitions is the verdict printed at the end.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "records/access_record.h"
#include "records/record_reader.h"

namespace {

namespace fs = std::filesystem;
using namespace quintavo;

constexpr double save_target = 1.3;
const std::string comment = "A comment of ordinary length for a program in the run directory";

fs::path scratch_root;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

std::string file_system_name(const fs::path& path) {
  struct statfs st {};
  if (::statfs(path.c_str(), &st) != 0) return "unknown";
  const auto magic = static_cast<unsigned long>(st.f_type);
  const char* name = magic == 0xEF53       ? "ext4"
                     : magic == 0x01021994 ? "tmpfs"
                     : magic == 0x9123683E ? "btrfs"
                     : magic == 0x58465342 ? "xfs"
                     : magic == 0x794C7630 ? "overlayfs"
                                           : "other";
  char text[64];
  std::snprintf(text, sizeof text, "%s (f_type 0x%lx)", name, magic);
  return text;
}

// A fresh directory inside the scratch root, entered for the benchmark and left afterwards.
class bench_dir {
 public:
  explicit bench_dir(const std::string& name)
      : path_(scratch_root / name), saved_(fs::current_path()) {
    fs::remove_all(path_);
    fs::create_directories(path_);
    check(::chdir(path_.c_str()) == 0, "chdir");
  }
  ~bench_dir() {
    (void)::chdir(saved_.c_str());
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  bench_dir(const bench_dir&) = delete;
  bench_dir& operator=(const bench_dir&) = delete;

 private:
  fs::path path_;
  fs::path saved_;
};

// What a crash-safe replace cannot do without: create the temporary file, write, hide, sync,
// close, rename over the record, sync the directory.
void save_floor(const char* temporary, const char* record, const std::string& bytes) {
  static constexpr char hidden[] = "0x2";
  const int fd = ::open(temporary, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  check(fd >= 0, "open");
  check(::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()), "write");
  (void)::fsetxattr(fd, "user.DOSATTRIB", hidden, sizeof hidden, 0);
  check(::fsync(fd) == 0, "fsync");
  check(::close(fd) == 0, "close");
  check(::rename(temporary, record) == 0, "rename");
  const int dir_fd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  check(dir_fd >= 0, "open .");
  check(::fsync(dir_fd) == 0, "fsync .");
  ::close(dir_fd);
}

void load_floor(const char* record) {
  char buffer[4096];
  const int fd = ::open(record, O_RDONLY | O_CLOEXEC);
  check(fd >= 0, "open");
  benchmark::DoNotOptimize(::read(fd, buffer, sizeof buffer));
  ::close(fd);
}

void load_record(benchmark::State& state, const char* record, std::int16_t level) {
  const std::optional<access_record> loaded = load_access_record(record);
  if (!loaded || loaded->level != level) state.SkipWithError("the record did not load");
  benchmark::DoNotOptimize(loaded);
}

// Runs `real` and `floor` in turn, each of them first every other time, and reports both times
// and their ratio.
template <class real_call, class floor_call>
void run_paired(benchmark::State& state, real_call real, floor_call floor) {
  using clock = std::chrono::steady_clock;
  clock::duration real_time{}, floor_time{};
  bool real_first = true;
  for (auto _ : state) {
    const auto t0 = clock::now();
    real_first ? real() : floor();
    const auto t1 = clock::now();
    real_first ? floor() : real();
    const auto t2 = clock::now();
    (real_first ? real_time : floor_time) += t1 - t0;
    (real_first ? floor_time : real_time) += t2 - t1;
    real_first = !real_first;
  }
  const double real_us = std::chrono::duration<double, std::micro>(real_time).count();
  const double floor_us = std::chrono::duration<double, std::micro>(floor_time).count();
  state.counters["real_us"] = benchmark::Counter(real_us, benchmark::Counter::kAvgIterations);
  state.counters["floor_us"] = benchmark::Counter(floor_us, benchmark::Counter::kAvgIterations);
  state.counters["ratio"] = floor_us > 0 ? real_us / floor_us : 0;
}

void save_paired(benchmark::State& state) {
  bench_dir dir("save-paired");
  save_access_record("BENCH.QTV", 1, comment);
  save_floor(".FLOOR.QTV.tmp", "FLOOR.QTV", format_access_record(1, comment));
  std::int16_t level = 1;
  run_paired(
      state, [&] { save_access_record("BENCH.QTV", level, comment); },
      [&] { save_floor(".FLOOR.QTV.tmp", "FLOOR.QTV", format_access_record(level++, comment)); });
}

void load_paired(benchmark::State& state) {
  bench_dir dir("load-paired");
  save_access_record("BENCH.QTV", 12, comment);
  save_floor(".FLOOR.QTV.tmp", "FLOOR.QTV", format_access_record(12, comment));
  run_paired(
      state, [&] { load_record(state, "BENCH.QTV", 12); }, [] { load_floor("FLOOR.QTV"); });
}

// The editor's first pass: a directory of N programs, none with a record yet.
void load_absent_record_cost(benchmark::State& state) {
  const auto programs = static_cast<std::size_t>(state.range(0));
  bench_dir dir("absent-" + std::to_string(programs));
  std::vector<std::string> records;
  for (std::size_t i = 0; i < programs; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "P%07zu.EXE", i);
    const int fd = ::open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    check(fd >= 0, "creating a program");
    ::close(fd);
    records.push_back(access_record_name(name));
  }
  std::size_t next = 0;
  for (auto _ : state) {
    if (load_access_record(records[next])) state.SkipWithError("a record appeared");
    next = next + 1 == records.size() ? 0 : next + 1;
  }
  state.counters["programs"] = static_cast<double>(programs);
}

// Keeps each benchmark's time per iteration, or a paired one's ratio, for the verdict: the
// median when repeated.
class verdict_reporter : public benchmark::ConsoleReporter {
 public:
  verdict_reporter() : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const std::string name =
          run.run_name.function_name + (run.run_name.args.empty() ? "" : "/" + run.run_name.args);
      const auto ratio = run.counters.find("ratio");
      const double value =
          ratio != run.counters.end() ? ratio->second.value : run.GetAdjustedRealTime();
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        medians_[name] = value;
      } else if (run.run_type == Run::RT_Iteration) {
        singles_[name].push_back(value);
      }
    }
  }

  double value_of(const std::string& name) const {
    if (auto it = medians_.find(name); it != medians_.end()) return it->second;
    if (auto it = singles_.find(name); it != singles_.end() && !it->second.empty()) {
      std::vector<double> values = it->second;
      std::sort(values.begin(), values.end());
      return values[values.size() / 2];
    }
    return 0;
  }

 private:
  std::map<std::string, double> medians_;
  std::map<std::string, std::vector<double>> singles_;
};

}  // namespace

BENCHMARK(save_paired)->Unit(benchmark::kMicrosecond);
BENCHMARK(load_paired)->Unit(benchmark::kMicrosecond);
BENCHMARK(load_absent_record_cost)->Arg(200)->Arg(2000)->Arg(20000)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const char* tmp = std::getenv("TMPDIR");
  fs::path parent = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--dir=", 0) == 0) {
      parent = arg.substr(6);
    } else {
      std::fprintf(stderr, "usage: record_cost [--dir=PARENT] [benchmark flags]\n");
      return 2;
    }
  }
  std::string pattern = (parent / "quintavo-record-cost-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::fprintf(stderr, "record_cost: cannot make a directory under %s: %s\n", parent.c_str(),
                 std::strerror(errno));
    return 1;
  }
  scratch_root = pattern;
  benchmark::AddCustomContext("record directory", scratch_root.string());
  benchmark::AddCustomContext("file system", file_system_name(scratch_root));

  verdict_reporter reporter;
  int status = 0;
  try {
    benchmark::RunSpecifiedBenchmarks(&reporter);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "record_cost: %s\n", error.what());
    status = 1;
  }
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(scratch_root, ec);

  if (const double load = reporter.value_of("load_paired"); load > 0) {
    std::printf("load_access_record: %.3fx the bare open/read/close\n", load);
  }
  if (const double save = reporter.value_of("save_paired"); save > 0) {
    std::printf("save_access_record: %.3fx the floor (target %.1fx): %s\n", save, save_target,
                save <= save_target ? "met" : "NOT MET");
    if (save > save_target) status = 1;
  }
  const double absent_small = reporter.value_of("load_absent_record_cost/2000");
  const double absent_large = reporter.value_of("load_absent_record_cost/20000");
  if (absent_small > 0 && absent_large > 0) {
    std::printf("absent record lookup: 20000 programs cost %.2fx of 2000\n",
                absent_large / absent_small);
  }
  return status;
}
