// SPDX-License-Identifier: GPL-3.0-or-later
// SIGKILL at random moments while the real editor confirms new values as fast as it can: after
// every kill each record holds, whole, either its old bytes or the new bytes it was being given,
// and a leftover temporary file never passes for a program or a record.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/editor_pty.h"
#include "support/printable.h"
#include "support/run_files.h"

namespace quintavo::reliability {
namespace {

using testing_support::printable;

constexpr std::uint64_t default_seed = 20261222;
constexpr int kill_count = 1000;
constexpr int program_count = 12;
constexpr int worker_count = 2;
constexpr std::string_view closing_text = "Thanx";

using clock_type = std::chrono::steady_clock;

std::uint64_t chosen_seed() {
  if (const char* text = std::getenv("QUINTAVO_CRASH_SEED"); text != nullptr && *text != '\0')
    return std::strtoull(text, nullptr, 0);
  return default_seed;
}

struct program {
  std::string file;
  std::string record;  // as it is spelled on disk
};

// Upper- and lower-case names of all three kinds; a lower-case record is found ignoring case
// and must be replaced under its own name.
std::vector<program> make_programs() {
  static const char* const extensions[] = {"EXE", "COM", "BAT"};
  std::vector<program> programs;
  for (int i = 0; i < program_count; ++i) {
    char base[16];
    std::snprintf(base, sizeof base, "P%02d", i);
    std::string file = std::string(base) + "." + extensions[i % 3];
    std::string record = std::string(base) + ".QTV";
    if (i % 5 == 4) {
      std::transform(file.begin(), file.end(), file.begin(),
                     [](unsigned char c) { return std::tolower(c); });
      std::transform(record.begin(), record.end(), record.begin(),
                     [](unsigned char c) { return std::tolower(c); });
    }
    programs.push_back({file, record});
  }
  return programs;
}

std::string program_bytes(const program& p) { return "MZ " + p.file; }

// What one run types for the k-th file it meets, and the record bytes that it saves.
struct file_entry {
  std::string keys;
  std::string bytes;
};

std::vector<file_entry> entries_for_run(std::uint64_t run, std::mt19937_64& rng) {
  static constexpr char filler[] = "abcdefghijklmnopqrstuvwxyz0123456789 .-";
  std::vector<file_entry> out;
  for (int k = 0; k < program_count; ++k) {
    const int level = static_cast<int>((run * 7 + static_cast<std::uint64_t>(k) * 3) % 11);
    // The run and the position make every comment new; the filler varies the length.
    std::string comment = "r" + std::to_string(run) + "k" + std::to_string(k) + "-";
    const std::size_t extra = rng() % 40;
    for (std::size_t i = 0; i < extra; ++i) comment += filler[rng() % (sizeof filler - 1)];
    out.push_back({std::to_string(level) + "\r" + comment + "\r\r",
                   std::to_string(level) + "\r\n" + comment + "\r\n"});
  }
  return out;
}

std::string keys_of(const std::vector<file_entry>& entries) {
  std::string keys;
  for (const file_entry& e : entries) keys += e.keys;
  return keys;
}

// Where a run is killed: once `after_saves` records have been renamed into place (0 to all of
// them), a random `fraction` of one file's cycle later, the cycle as long as the last one seen.
// So the kills spread evenly over the files and over each file's cycle, at any machine speed.
struct kill_point {
  int after_saves = 0;
  double fraction = 0;
};

// Shared by the workers: the kills so far, the next run number, the failures.
struct totals {
  std::atomic<int> kills{0};
  std::atomic<std::uint64_t> next_run{0};
  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::vector<std::string> failures;

  void fail(std::string what) {
    std::lock_guard lock(mutex);
    failures.push_back(std::move(what));
    stop = true;
  }
};

// One run directory, driven run after run by one thread.
class crash_worker {
 public:
  crash_worker(int index, const fs::path& root, std::uint64_t seed, totals& t)
      : index_(index),
        seed_(seed),
        totals_(t),
        run_(root / ("run" + std::to_string(index))),
        start_(root / ("start" + std::to_string(index))),
        programs_(make_programs()) {
    fs::create_directories(run_);
    fs::create_directories(start_);
    notes_ = true;
    for (const program& p : programs_) {
      write_bytes(run_ / p.file, program_bytes(p));
      write_bytes(run_ / p.record, "3\r\nstored " + p.file + "\r\n");
      // An attribute of the operator's own, which every replace must carry over.
      if (::setxattr((run_ / p.record).c_str(), "user.note", p.file.data(), p.file.size(), 0) != 0)
        notes_ = false;
    }
    rename_watch_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (rename_watch_ >= 0) ::inotify_add_watch(rename_watch_, run_.c_str(), IN_MOVED_TO);
  }
  ~crash_worker() {
    if (rename_watch_ >= 0) ::close(rename_watch_);
  }
  crash_worker(const crash_worker&) = delete;
  crash_worker& operator=(const crash_worker&) = delete;

  // A full run without a kill shows the order in which the editor meets the files; a second
  // one, checked like every later run, shows that the order holds and how long typing takes.
  bool calibrate() {
    if (rename_watch_ < 0) {
      totals_.fail("inotify is not available: " + std::string(std::strerror(errno)));
      return false;
    }
    const std::uint64_t run = 1'000'000 + 2 * static_cast<std::uint64_t>(index_);
    std::mt19937_64 rng = run_random(run, 0);
    const std::vector<file_entry> entries = entries_for_run(run, rng);
    editor_pty editor(options());
    if (!editor.wait_for("Filename"))
      return failed("calibration: the editor showed no file", editor);
    const auto begin = clock_type::now();
    editor.type(keys_of(entries));
    editor.wait_for(closing_text, std::chrono::seconds(60));
    typing_time_ = clock_type::now() - begin;
    const std::optional<int> status = editor.wait(std::chrono::seconds(60));
    if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0)
      return failed(
          "calibration run ended with " + (status ? describe_status(*status) : "a timeout"),
          editor);
    order_.resize(programs_.size());
    for (const program& p : programs_) {
      const std::optional<std::string> bytes = read_bytes(run_ / p.record);
      const auto at = std::find_if(entries.begin(), entries.end(),
                                   [&](const file_entry& e) { return bytes == e.bytes; });
      if (at == entries.end())
        return failed(
            "calibration: " + p.record + " holds " + printable(bytes.value_or("(missing)")),
            editor);
      order_[static_cast<std::size_t>(at - entries.begin())] = p.record;
      current_[p.record] = *bytes;
    }
    if (std::count(order_.begin(), order_.end(), std::string()) != 0)
      return failed("calibration: two records got the same file's values", editor);
    has_attributes_ = dos_attribute(run_ / order_.front()).has_value();
    leftovers_ = count_leftovers();
    return one_run(run + 1, std::nullopt);
  }

  void work() {
    while (!totals_.stop && totals_.kills < kill_count) {
      const std::uint64_t run = totals_.next_run++;
      std::mt19937_64 rng = run_random(run, 1);
      kill_point kill;
      kill.after_saves = std::uniform_int_distribution<int>(0, program_count)(rng);
      kill.fraction = std::uniform_real_distribution<double>(0.0, 1.0)(rng);
      if (!one_run(run, kill)) return;
    }
  }

  void print_summary() const {
    std::printf(
        "  %s: %d kills (%d before the first save, %d between saves, %d after the last), %d runs "
        "not killed, %d temporary files left by kills; typing a run %.1f ms; attributes %s, user.note %s\n",
        run_.c_str(), kills_, kills_before_first_save_,
        kills_ - kills_before_first_save_ - kills_after_last_save_, kills_after_last_save_,
        completed_, kill_leftovers_,
        std::chrono::duration<double, std::milli>(typing_time_).count(),
        has_attributes_ ? "checked" : "not supported here",
        notes_ ? "checked" : "not supported here");
  }

 private:
  // Each run's values (stream 0) and kill moment (stream 1) follow from the seed alone.
  std::mt19937_64 run_random(std::uint64_t run, std::uint32_t stream) const {
    std::seed_seq seq{static_cast<std::uint32_t>(seed_), static_cast<std::uint32_t>(seed_ >> 32),
                      static_cast<std::uint32_t>(run), static_cast<std::uint32_t>(run >> 32),
                      stream};
    return std::mt19937_64(seq);
  }

  launch_options options() const {
    launch_options o;
    o.run_directory = run_.string();
    o.start_directory = start_.string();
    o.environment = {"ASAN_OPTIONS=detect_leaks=0"};
    return o;
  }

  bool failed(const std::string& what, const editor_pty& editor) {
    std::string output = editor.output();
    if (output.size() > 2000) output = output.substr(output.size() - 2000);
    totals_.fail("worker " + std::to_string(index_) + ": " + what +
                 "\n  last output: " + printable(output));
    return false;
  }

  // Record renames seen since the last call.
  int renames_seen() {
    int seen = 0;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
      const ssize_t got = ::read(rename_watch_, buffer, sizeof buffer);
      if (got <= 0) return seen;
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->len > 0 && is_record(event->name)) ++seen;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }

  // Waits for the kill point while the editor types on, and kills it there.
  void kill_at(editor_pty& editor, const kill_point& kill, clock_type::time_point typing) {
    clock_type::duration cycle = typing_time_ / program_count;
    clock_type::time_point last = typing;
    while (saves_seen_ < kill.after_saves) {
      if (!editor.pump_until(rename_watch_, std::chrono::seconds(60))) return;  // it ended first
      const int seen = renames_seen();
      if (seen == 0) continue;
      const clock_type::time_point now = clock_type::now();
      cycle = (now - last) / seen;
      last = now;
      saves_seen_ += seen;
    }
    editor.pump_for(std::chrono::duration_cast<std::chrono::microseconds>(cycle * kill.fraction));
    editor.kill_now();
  }

  // One run, killed at `kill`; without one, it must end by itself.
  bool one_run(std::uint64_t run, std::optional<kill_point> kill) {
    std::mt19937_64 rng = run_random(run, 0);
    const std::vector<file_entry> entries = entries_for_run(run, rng);

    editor_pty editor(options());
    if (!editor.wait_for("Filename"))
      return failed("run " + std::to_string(run) + ": the editor showed no file", editor);
    (void)renames_seen();
    saves_seen_ = 0;
    const auto typing = clock_type::now();
    editor.type(keys_of(entries));
    if (kill) kill_at(editor, *kill, typing);
    if (!kill && editor.wait_for(closing_text, std::chrono::seconds(60)))
      typing_time_ = std::min(typing_time_, clock_type::now() - typing);
    const std::optional<int> status = editor.wait(std::chrono::seconds(60));
    const std::string where =
        "run " + std::to_string(run) +
        (kill ? " (kill " + std::to_string(kill->fraction) + " of a cycle after " +
                    std::to_string(kill->after_saves) + " saves)"
              : " (no kill)");
    if (!status) return failed(where + ": the editor did not end", editor);
    // Every save of a run that ends by itself took the rename, the way a kill cannot tear.
    if (const int renamed = renames_seen(); !kill && renamed != program_count)
      return failed(where + ": " + std::to_string(renamed) + " of " +
                        std::to_string(program_count) + " saves replaced their record by rename",
                    editor);
    const bool killed = WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL;
    if (!killed && !(WIFEXITED(*status) && WEXITSTATUS(*status) == 0))
      return failed(where + ": the editor ended with " + describe_status(*status), editor);
    if (const std::string report = sanitizer_report(editor.output()); !report.empty())
      return failed(where + ": sanitizer report:\n" + report, editor);
    if (const std::string left = terminal_left_unrestored(editor); !killed && !left.empty())
      return failed(where + ": " + left, editor);

    const std::string problems = check(entries, killed);
    if (!problems.empty())
      return failed(where + (killed ? ", killed: " : ", completed: ") + problems, editor);
    return true;
  }

  int count_leftovers() const {
    int n = 0;
    for (const std::string& name : entries(run_))
      if (!is_program_or_record(name)) ++n;
    return n;
  }

  static std::string note_of(const fs::path& path) {
    char value[64];
    const ssize_t size = ::lgetxattr(path.c_str(), "user.note", value, sizeof value);
    return size < 0 ? "(none)" : std::string(value, static_cast<std::size_t>(size));
  }

  std::string program_of(const std::string& record) const {
    for (const program& p : programs_)
      if (p.record == record) return p.file;
    return {};
  }

  bool is_record(const std::string& name) const {
    return std::any_of(programs_.begin(), programs_.end(),
                       [&](const program& p) { return p.record == name; });
  }

  bool is_program_or_record(const std::string& name) const {
    return std::any_of(programs_.begin(), programs_.end(),
                       [&](const program& p) { return p.file == name || p.record == name; });
  }

  // Every record old or new and whole, the new ones exactly the first files met, the programs
  // untouched, and nothing else in the directory but temporary files that match no pattern.
  std::string check(const std::vector<file_entry>& given, bool killed) {
    std::string problems;
    std::size_t saved = 0;
    bool old_seen = false;
    for (std::size_t k = 0; k < order_.size(); ++k) {
      const std::string& record = order_[k];
      const std::optional<std::string> bytes = read_bytes(run_ / record);
      if (!bytes) {
        problems += record + " is missing; ";
        continue;
      }
      if (*bytes == given[k].bytes) {
        ++saved;
        if (old_seen) problems += record + " was saved although an earlier file was not; ";
      } else if (*bytes == current_[record]) {
        old_seen = true;
      } else {
        problems +=
            record + " holds neither its old nor its new bytes: " + printable(*bytes) + "; ";
        continue;
      }
      if (has_attributes_ && dos_attribute(run_ / record) != std::string("0x2", 4))
        problems += record + " is not hidden alone; ";
      if (notes_ && note_of(run_ / record) != program_of(record))
        problems += record + " lost its user.note; ";
      current_[record] = *bytes;
    }
    for (const program& p : programs_)
      if (read_bytes(run_ / p.file) != program_bytes(p)) problems += p.file + " was changed; ";

    int leftovers = 0;
    for (const std::string& name : entries(run_)) {
      if (is_program_or_record(name)) continue;
      ++leftovers;
      if (looks_like_program_or_record(name))
        problems += "leftover " + printable(name) + " matches a pattern; ";
      if (!fs::is_regular_file(fs::symlink_status(run_ / name)))
        problems += "leftover " + printable(name) + " is no file; ";
    }
    const int new_leftovers = leftovers - leftovers_;
    leftovers_ = leftovers;
    // A run may remove what killed runs left, never leave a file of its own.
    if (!killed && new_leftovers > 0) problems += "a completed run left a temporary file; ";
    if (!killed && saved != order_.size()) problems += "a completed run did not save every file; ";
    if (saved < static_cast<std::size_t>(saves_seen_))
      problems += "fewer new records than renames were seen; ";

    if (killed) {
      ++totals_.kills;
      ++kills_;
      if (saved == 0) {
        ++kills_before_first_save_;
      } else if (saved == order_.size()) {
        ++kills_after_last_save_;
      }
      kill_leftovers_ += new_leftovers;
    } else {
      ++completed_;
    }
    return problems;
  }

  int index_;
  std::uint64_t seed_;
  totals& totals_;
  fs::path run_;
  fs::path start_;
  std::vector<program> programs_;
  std::vector<std::string> order_;  // record names in the order the editor meets their programs
  std::map<std::string, std::string> current_;
  clock_type::duration typing_time_{};
  bool has_attributes_ = false;
  bool notes_ = false;  // every record has a user.note to keep
  int leftovers_ = 0;
  int rename_watch_ = -1;  // inotify descriptor watching the run directory for renames
  int saves_seen_ = 0;
  int kills_ = 0;
  int kills_before_first_save_ = 0;
  int kills_after_last_save_ = 0;
  int kill_leftovers_ = 0;
  int completed_ = 0;
};

TEST(crash_safety, every_record_stays_old_or_new_and_whole_through_a_thousand_kills) {
  const std::uint64_t seed = chosen_seed();
  std::printf(
      "crash-safety seed %llu (QUINTAVO_CRASH_SEED=%llu repeats it); %d kills over %d programs\n",
      static_cast<unsigned long long>(seed), static_cast<unsigned long long>(seed), kill_count,
      program_count);
  std::fflush(stdout);
  const auto begin = clock_type::now();
  // One run directory in memory, where a run is quick, and one on disk, where the fsyncs hold
  // each save open long enough for many kills to land inside it.
  const fs::path roots[worker_count] = {make_scratch_directory("crash", true),
                                        make_scratch_directory("crash")};
  totals t;
  std::vector<std::unique_ptr<crash_worker>> workers;
  for (int i = 0; i < worker_count; ++i)
    workers.push_back(std::make_unique<crash_worker>(i, roots[i], seed, t));
  {
    std::vector<std::thread> threads;
    for (auto& w : workers)
      threads.emplace_back([&w] {
        if (w->calibrate()) w->work();
      });
    for (std::thread& th : threads) th.join();
  }
  const double seconds = std::chrono::duration<double>(clock_type::now() - begin).count();
  std::printf("%d kills in %.1f s\n", t.kills.load(), seconds);
  for (const auto& w : workers) w->print_summary();
  std::fflush(stdout);
  for (const std::string& f : t.failures) ADD_FAILURE() << f;
  EXPECT_GE(t.kills.load(), kill_count);
  if (t.failures.empty())
    for (const fs::path& root : roots) remove_scratch(root);
}

}  // namespace
}  // namespace quintavo::reliability
