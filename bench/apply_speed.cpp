// SPDX-License-Identifier: GPL-3.0-or-later
// --apply of N changed records (20,000 by default) against its floors: minimal loops of system
// calls, each run alternately with it in a directory of its own so that disk noise falls on all
// alike; and, once, against a shell loop of N --set runs.
//
// Three floors. Bare: the input read, one pass over the directory, and per record the five
// calls of a rename-path save (no record read, no lock, no attribute, no log). Needed, which the
// target is set against: the calls the rules cannot do without (needed_run says which and why).
// Same-calls: the calls the old rules made, per run the input file read and the three passes;
// for every row the record read under the shared lock (open, fstat, open and flock the
// directory, read, close); then for every record the compare-and-replace under the exclusive
// lock (the record read again, the run directory's name, lstat, statfs, the temporary file made
// with the signals held, the attribute lists, written, hidden, synced, closed, renamed with the
// signals held) and its syslog message; at the end one fsync of the directory. Each side runs
// in a child of its own, measured from fork to reap.
//
// usage: apply_speed [--binary PATH] [--dir DIR] [--counts N,...] [--runs R] [--set-loop N]
//                    [--keep]
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench_support.h"

namespace {

namespace fs = std::filesystem;

#ifndef QUINTAVO_BINARY
#define QUINTAVO_BINARY "quintavo"
#endif

constexpr double target = 1.1;          // --apply's time and calls against the needed floor's
constexpr double unchanged_row = 0.05;  // calls an unchanged row may make beyond a list row

std::string program_name(std::size_t i) {
  static const char* extensions[] = {"EXE", "COM", "BAT"};
  char name[32];
  std::snprintf(name, sizeof name, "P%07zu.%s", i, extensions[i % 3]);
  return name;
}

std::string record_name(std::size_t i) {
  char name[32];
  std::snprintf(name, sizeof name, "P%07zu.QTV", i);
  return name;
}

void generate(const fs::path& dir, std::size_t files) {
  quintavo::bench::generate_programs(dir, files, [](const fs::path& run, std::size_t i) {
    std::ofstream(run / record_name(i), std::ios::binary)
        << "1\r\nComment of an ordinary length, number " << i << "\r\n";
  });
}

// Every record to `level`, keeping its comment: the rows --apply reads.
void write_changes(const fs::path& file, std::size_t files, int level) {
  std::ofstream out(file, std::ios::binary);
  out << "program,level\n";
  for (std::size_t i = 0; i < files; ++i) out << program_name(i) << ',' << level << '\n';
}

void fail(const char* what) {
  std::perror(what);
  ::_exit(1);
}

void read_record(const char* record, char* buffer, std::size_t size) {
  const int fd = ::open(record, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) fail("open record");
  struct stat st;
  ::fstat(fd, &st);
  if (::read(fd, buffer, size) < 0) fail("read");
  (void)::read(fd, buffer, size);
  ::close(fd);
}

// Record i's new bytes, to the temporary file `fd`: what every floor writes.
void write_record_bytes(int fd, int level, std::size_t i) {
  const std::string bytes = std::to_string(level) + "\r\nComment of an ordinary length, number " +
                            std::to_string(i) + "\r\n";
  if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) fail("write");
}

// What every floor starts with, as --apply does: into the run directory, the input read whole.
void enter_and_read_input(const fs::path& dir, const fs::path& changes) {
  if (::chdir(dir.c_str()) != 0) fail("chdir");
  char buffer[65536];
  const int input = ::open(changes.c_str(), O_RDONLY | O_CLOEXEC);
  if (input < 0) fail("open changes");
  while (::read(input, buffer, sizeof buffer) > 0) {
  }
  ::close(input);
}

// The same-calls floor, in the child: the calls the old rules made.
[[noreturn]] void floor_run(const fs::path& dir, const fs::path& changes, std::size_t files,
                            int level) {
  enter_and_read_input(dir, changes);
  char buffer[4096];
  for (int pass = 0; pass < 3; ++pass) {
    DIR* d = ::opendir(".");
    while (::readdir(d) != nullptr) {
    }
    ::closedir(d);
  }
  for (std::size_t i = 0; i < files; ++i) {
    const std::string record = record_name(i);
    const int fd = ::open(record.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    ::fstat(fd, &st);
    const int lock = ::open(".", O_RDONLY | O_NOCTTY | O_CLOEXEC | O_DIRECTORY);
    ::flock(lock, LOCK_SH | LOCK_NB);
    (void)::read(fd, buffer, 4096);
    ::close(fd);
    ::close(lock);
  }
  ::openlog("quintavo-floor", LOG_PID, LOG_AUTHPRIV);
  sigset_t all, old;
  ::sigfillset(&all);
  static constexpr char hidden[] = "0x2";
  for (std::size_t i = 0; i < files; ++i) {
    const std::string record = record_name(i);
    const std::string temporary = "." + record + ".tmpfloor";
    const int lock = ::open(".", O_RDONLY | O_NOCTTY | O_CLOEXEC | O_DIRECTORY);
    ::flock(lock, LOCK_EX | LOCK_NB);
    read_record(record.c_str(), buffer, 4096);
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd) == nullptr) fail("getcwd");
    struct stat st;
    ::lstat(record.c_str(), &st);
    struct statfs sfs;
    ::statfs(".", &sfs);
    ::sigprocmask(SIG_BLOCK, &all, &old);
    const int fd = ::open(temporary.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC, 0644);
    ::sigprocmask(SIG_SETMASK, &old, nullptr);
    if (fd < 0) fail("open temporary");
    ::fstat(fd, &st);
    char names[1024];
    (void)::llistxattr(record.c_str(), names, sizeof names);
    (void)::flistxattr(fd, names, sizeof names);
    write_record_bytes(fd, level, i);
    (void)::fsetxattr(fd, "user.DOSATTRIB", hidden, sizeof hidden, 0);
    if (::fsync(fd) != 0) fail("fsync");
    ::close(fd);
    ::sigprocmask(SIG_BLOCK, &all, &old);
    if (::rename(temporary.c_str(), record.c_str()) != 0) fail("rename");
    ::sigprocmask(SIG_SETMASK, &old, nullptr);
    ::syslog(LOG_NOTICE,
             "changed record=\"%s\" program=\"%s\" directory=\"%s\" by=apply level=1->%d "
             "comment=\"Comment of an ordinary length, number %zu\"->\"Comment of an ordinary "
             "length, number %zu\" user=\"root\" uid=0",
             record.c_str(), program_name(i).c_str(), cwd, level, i, i);
    ::close(lock);
  }
  const int d = ::open(".", O_RDONLY | O_CLOEXEC | O_DIRECTORY);
  if (::fsync(d) != 0) fail("fsync directory");
  ::close(d);
  ::_exit(0);
}

// A connection to the log daemon, as the program makes it once a run; -1 where none listens.
int log_connection() {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, "/dev/log");
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
    return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

// Reads `record` (in the directory `at`) as a reader must: opened without following a link
// (the type known beforehand), its type checked again on the descriptor, shared-locked on its
// own file against a writer in place, read, closed.
void read_locked(int at, const char* record, char* buffer, std::size_t size) {
  const int fd = ::openat(at, record, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) fail("open record");
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) fail("fstat record");
  ::flock(fd, LOCK_SH | LOCK_NB);
  if (::read(fd, buffer, size) < 0) fail("read");
  char mark[256];
  (void)::fgetxattr(fd, "user.DOSATTRIB", mark, sizeof mark);
  ::close(fd);
}

// Record i as the needed floor saves it, under the window's lock (needed_run says why each).
void save_needed(int held, std::size_t i, int level, int log) {
  static constexpr char hidden[] = "0x2";
  const std::string record = record_name(i);
  sigset_t pending;
  ::sigpending(&pending);  // a stop waits for no more saves
  struct stat st;
  if (::fstatat(held, record.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
    fail("fstatat record");
  char buffer[4096];
  read_locked(held, record.c_str(), buffer, sizeof buffer);
  const std::string temporary = "." + record + ".tmpfloor";
  const int fd = ::openat(held, temporary.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) fail("open temporary");
  ::fstat(fd, &st);
  char names[1024];
  (void)::flistxattr(fd, names, sizeof names);
  (void)::llistxattr(record.c_str(), names, sizeof names);
  write_record_bytes(fd, level, i);
  (void)::fsetxattr(fd, "user.DOSATTRIB", hidden, sizeof hidden, 0);
  if (::fsync(fd) != 0) fail("fsync");
  ::close(fd);
  if (::renameat(held, temporary.c_str(), held, record.c_str()) != 0) fail("rename");
  if (log >= 0) {
    const std::string message = "<85>Jan  1 00:00:00 quintavo-floor: changed record=\"" + record +
                                "\" level=1->" + std::to_string(level);
    (void)::send(log, message.data(), message.size(), MSG_NOSIGNAL);
  }
}

// The needed floor, in the child: what the rules need and no more, each as cheaply as they
// allow. Once: the input read, the run directory held open, one pass over it (the program files
// and every record's type), the log's connection tried, whether the caller may write the
// directory. For every row the check's read of its record (read_locked: openat, fstat, a shared
// flock, read, the hidden mark's fgetxattr, close): a row that keeps a part needs what is
// stored, and every row shows the mark; and its save way (fstatat of the entry: its links, owner
// and mode choose rename or in place, tested before the first write). For every window of about
// a millisecond of records, the run directory's exclusive lock and the signals held, once each.
// For every record under them: a pending stop looked for (sigpending), the read again under the
// lock (the kept parts are decided from what is stored under the lock of the write: the entry's
// type before the open, as no device may be opened, then read_locked, whose mark says whether a
// record found holding the row already needs the mark alone), the temporary file made, its
// owner, mode (fstat) and attributes (flistxattr: a directory's default ACL gives it some)
// against the old record's (llistxattr), written, hidden (fsetxattr), synced, closed, renamed,
// one log message where a daemon listens. At the end one fsync of the directory.
[[noreturn]] void needed_run(const fs::path& dir, const fs::path& changes, std::size_t files,
                             int level) {
  enter_and_read_input(dir, changes);
  const int held = ::open(".", O_RDONLY | O_NOCTTY | O_CLOEXEC | O_DIRECTORY);
  if (held < 0) fail("open directory");
  {
    const int pass = ::dup(held);
    DIR* d = ::fdopendir(pass);
    while (::readdir(d) != nullptr) {
    }
    ::closedir(d);
  }
  const int log = log_connection();
  char buffer[4096];
  // Whether a rename can replace records here: the directory once, each record's entry.
  (void)::faccessat(held, ".", W_OK | X_OK, AT_EACCESS);
  for (std::size_t i = 0; i < files; ++i) {
    const std::string record = record_name(i);
    read_locked(held, record.c_str(), buffer, 4096);
    struct stat st;
    (void)::fstatat(held, record.c_str(), &st, AT_SYMLINK_NOFOLLOW);
  }
  sigset_t all, old;
  ::sigfillset(&all);
  using steady = std::chrono::steady_clock;
  bool window = false;
  steady::time_point opened;
  const auto end_window = [&] {
    ::flock(held, LOCK_UN);
    ::sigprocmask(SIG_SETMASK, &old, nullptr);
    window = false;
  };
  for (std::size_t i = 0; i < files; ++i) {
    if (window && steady::now() - opened >= std::chrono::microseconds(1000)) end_window();
    if (!window) {
      ::flock(held, LOCK_EX | LOCK_NB);
      ::sigprocmask(SIG_BLOCK, &all, &old);
      opened = steady::now();
      window = true;
    }
    save_needed(held, i, level, log);
  }
  if (window) end_window();
  if (::fsync(held) != 0) fail("fsync directory");
  ::_exit(0);
}

// The bare floor, in the child: what any replace of every record needs and no more. Once: the
// input read, one pass over the directory; per record the five calls of a rename-path save
// (the temporary file made, written, synced, closed, renamed); at the end the directory synced.
[[noreturn]] void bare_run(const fs::path& dir, const fs::path& changes, std::size_t files,
                           int level) {
  enter_and_read_input(dir, changes);
  DIR* d = ::opendir(".");
  while (::readdir(d) != nullptr) {
  }
  ::closedir(d);
  for (std::size_t i = 0; i < files; ++i) {
    const std::string record = record_name(i);
    const std::string temporary = "." + record + ".tmpfloor";
    const int fd = ::open(temporary.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) fail("open temporary");
    write_record_bytes(fd, level, i);
    if (::fsync(fd) != 0) fail("fsync");
    ::close(fd);
    if (::rename(temporary.c_str(), record.c_str()) != 0) fail("rename");
  }
  const int directory = ::open(".", O_RDONLY | O_CLOEXEC | O_DIRECTORY);
  if (::fsync(directory) != 0) fail("fsync directory");
  ::close(directory);
  ::_exit(0);
}

enum class floor_kind { bare, needed, same_calls };

double measure_floor(const fs::path& dir, const fs::path& changes, std::size_t files, int level,
                     floor_kind kind) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0 && kind == floor_kind::bare) bare_run(dir, changes, files, level);
  if (pid == 0 && kind == floor_kind::needed) needed_run(dir, changes, files, level);
  if (pid == 0) floor_run(dir, changes, files, level);
  const quintavo::bench::child_end end = quintavo::bench::wait_measured(pid, start);
  if (!WIFEXITED(end.wait_status) || WEXITSTATUS(end.wait_status) != 0) {
    std::fprintf(stderr, "apply_speed: the floor failed\n");
    std::exit(1);
  }
  return end.seconds;
}

// `words` run with standard output and error to /dev/null (or `output`), `extra` added to the
// environment; its end, or exits on a failure.
quintavo::bench::child_end run_command(const std::vector<std::string>& words,
                                       const std::vector<std::string>& extra = {},
                                       const char* output = "/dev/null") {
  std::vector<char*> argv;
  for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> environment = {"PATH=/usr/bin:/bin", "LANG=C.UTF-8"};
  environment.insert(environment.end(), extra.begin(), extra.end());
  std::vector<char*> envp;
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null_fd = ::open("/dev/null", O_RDWR);
    const int out_fd = ::open(output, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(null_fd, 0);
    ::dup2(out_fd, 1);
    ::dup2(null_fd, 2);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  const quintavo::bench::child_end end = quintavo::bench::wait_measured(pid, start);
  if (!WIFEXITED(end.wait_status) || WEXITSTATUS(end.wait_status) != 0) {
    std::fprintf(stderr, "apply_speed: %s exited with %d\n", words[0].c_str(),
                 WIFEXITED(end.wait_status) ? WEXITSTATUS(end.wait_status) : -1);
    std::exit(1);
  }
  return end;
}

double measure_command(const std::vector<std::string>& words) { return run_command(words).seconds; }

// The system calls `words` makes, its children's too (strace -f -c), or exits when it cannot
// be counted.
long count_calls(const fs::path& base, std::vector<std::string> words,
                 const std::vector<std::string>& extra = {}) {
  const fs::path summary = base / "calls.txt";
  words.insert(words.begin(), {"/usr/bin/strace", "-f", "-c", "-o", summary.string()});
  (void)run_command(words, extra);
  std::ifstream in(summary);
  std::string line;
  long total = -1;
  while (std::getline(in, line)) {
    if (line.find(" total") == std::string::npos) continue;
    std::istringstream fields(line);
    std::string percent, seconds, usecs, calls;
    fields >> percent >> seconds >> usecs >> calls;
    // "100.00 0.1 3 1234 12 total": the calls come before the errors and the word.
    total = std::atol(calls.c_str());
  }
  if (total < 0) {
    std::fprintf(stderr, "apply_speed: strace gave no count of calls\n");
    std::exit(1);
  }
  return total;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

// The calls of a changed record against the needed floor's, of an unchanged row against a list
// row's, and the peak memory of --apply (changed rows and unchanged ones) and of --edit (every
// level changed in the editor) against --list's plus the size of their input; each run once over
// the records left at `level`. Whether each is within its limit.
bool calls_and_memory(const quintavo::bench::run_options& options, const fs::path& base,
                      std::size_t n, int level, long apply_peak) {
  const fs::path real_dir = base / "real";
  const fs::path floor_dir = base / "floor";
  const fs::path changes = base / "changes.csv";
  const fs::path listed = base / "list.csv";
  const auto kb = [](const fs::path& file) {
    return static_cast<long>((fs::file_size(file) + 1023) / 1024);
  };
  const std::string binary = options.binary;
  const std::string dir = real_dir.string();
  const quintavo::bench::child_end list =
      run_command({binary, "--list", "--format=csv", "-C", dir}, {}, listed.c_str());
  const long list_calls = count_calls(base, {binary, "--list", "--format=csv", "-C", dir});
  write_changes(changes, n, level);  // what the records hold: every row unchanged
  const long input_kb = kb(changes);
  const long unchanged_peak =
      run_command({binary, "--apply", changes.string(), "-C", dir}).maxrss_kb;
  const long unchanged_calls = count_calls(base, {binary, "--apply", changes.string(), "-C", dir});
  const int next = level == 2 ? 3 : 2;
  write_changes(changes, n, next);
  const long changed_calls = count_calls(base, {binary, "--apply", changes.string(), "-C", dir});
  const long floor_calls = count_calls(
      base, {fs::read_symlink("/proc/self/exe").string(), "--floor-child", floor_dir.string(),
             changes.string(), std::to_string(n), std::to_string(next)});
  const fs::path editor = base / "editor.sh";
  std::ofstream(editor) << "#!/bin/sh\nsed -i 's/^\\([^,]*\\),[0-9]*,/\\1,7,/' \"$1\"\n";
  fs::permissions(editor, fs::perms::owner_all);
  const long edit_peak =
      run_command({binary, "--edit", "-C", dir}, {"EDITOR=" + editor.string()}).maxrss_kb;

  const double per_record = static_cast<double>(changed_calls) / static_cast<double>(n);
  const double floor_per_record = static_cast<double>(floor_calls) / static_cast<double>(n);
  const double calls_ratio = static_cast<double>(changed_calls) / static_cast<double>(floor_calls);
  const double beyond_list =
      static_cast<double>(unchanged_calls - list_calls) / static_cast<double>(n);
  const long limit_apply = list.maxrss_kb + input_kb;
  const long limit_edit = list.maxrss_kb + kb(listed);
  const bool calls_ok = calls_ratio <= target;
  const bool unchanged_ok = beyond_list <= unchanged_row;
  const bool memory_ok =
      apply_peak <= limit_apply && unchanged_peak <= limit_apply && edit_peak <= limit_edit;
  std::printf(
      "  calls (strace -f -c): a changed record %.2f, the needed floor %.2f: %.3fx (target "
      "%.1fx): %s; an unchanged row %+.3f beyond a list row (%ld against %ld; limit %+.2f): %s\n",
      per_record, floor_per_record, calls_ratio, target, calls_ok ? "met" : "NOT MET", beyond_list,
      unchanged_calls, list_calls, unchanged_row, unchanged_ok ? "met" : "NOT MET");
  std::printf(
      "  peak memory: --apply %ld kB changed, %ld kB unchanged, --edit %ld kB; --list %ld kB, "
      "input %ld kB (the edit's list %ld kB): limits %ld / %ld kB: %s\n",
      apply_peak, unchanged_peak, edit_peak, list.maxrss_kb, input_kb, kb(listed), limit_apply,
      limit_edit, memory_ok ? "met" : "NOT MET");
  return calls_ok && unchanged_ok && memory_ok;
}

int main(int argc, char** argv) {
  // The needed floor alone, so that strace can count its calls: DIR CHANGES N LEVEL.
  if (argc == 6 && std::string(argv[1]) == "--floor-child")
    needed_run(argv[2], argv[3], std::strtoul(argv[4], nullptr, 10), std::atoi(argv[5]));
  quintavo::bench::run_options options{QUINTAVO_BINARY, "/dev/shm", {20000}};
  int runs = 5;
  long set_loop = -1;  // the count's own, unless given
  for (int i = 1; i < argc; ++i) {
    if (quintavo::bench::take_run_option(argc, argv, i, options)) continue;
    const std::string a = argv[i];
    if (a == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--set-loop" && i + 1 < argc) {
      set_loop = std::atol(argv[++i]);
    } else {
      std::fprintf(stderr,
                   "usage: apply_speed [--binary PATH] [--dir DIR] [--counts N,...] [--runs R] "
                   "[--set-loop N] [--keep]\n");
      return 2;
    }
  }
  const fs::path base = options.base / ("quintavo-apply-" + std::to_string(::getpid()));
  const fs::path real_dir = base / "real";
  const fs::path floor_dir = base / "floor";
  const fs::path changes = base / "changes.csv";
  bool ok = true;
  std::printf("%-8s %10s %10s %10s %12s %8s %8s %10s %14s\n", "records", "apply s", "bare s",
              "needed s", "same-calls s", "ratio", "to bare", "same-calls", "us per record");
  for (std::size_t n : options.counts) {
    generate(real_dir, n);
    generate(floor_dir, n);
    std::vector<double> real_times, floor_times, needed_times, same_calls_times;
    long apply_peak = 0;
    int level = 2;
    for (int r = 0; r < runs; ++r) {
      level = 2 + r % 2;  // every record changes on every run
      write_changes(changes, n, level);
      const auto real = [&] {
        const quintavo::bench::child_end end =
            run_command({options.binary, "--apply", changes.string(), "-C", real_dir.string()});
        real_times.push_back(end.seconds);
        apply_peak = std::max(apply_peak, end.maxrss_kb);
      };
      const auto floor = [&] {
        floor_times.push_back(measure_floor(floor_dir, changes, n, level, floor_kind::bare));
        needed_times.push_back(measure_floor(floor_dir, changes, n, level, floor_kind::needed));
        same_calls_times.push_back(
            measure_floor(floor_dir, changes, n, level, floor_kind::same_calls));
      };
      if (r % 2 == 0) {
        real();
        floor();
      } else {
        floor();
        real();
      }
      std::ifstream check(real_dir / record_name(n - 1), std::ios::binary);
      std::string first_line;
      std::getline(check, first_line);
      if (first_line != std::to_string(level) + "\r") {
        std::fprintf(stderr, "apply_speed: the records were not changed\n");
        return 1;
      }
    }
    const double real_median = median(real_times);
    const double floor_median = median(floor_times);
    const double needed_median = median(needed_times);
    const double same_calls_median = median(same_calls_times);
    const double ratio = real_median / needed_median;
    std::printf("%-8zu %10.4f %10.4f %10.4f %12.4f %8.3f %8.3f %10.3f %14.2f\n", n, real_median,
                floor_median, needed_median, same_calls_median, ratio, real_median / floor_median,
                real_median / same_calls_median, real_median * 1e6 / static_cast<double>(n));
    std::printf(
        "  --apply: %.3fx the needed floor (target %.1fx): %s; %.3fx the bare floor, "
        "which reads no record and sets no attribute (the needed floor is %.3fx it)\n",
        ratio, target, ratio <= target ? "met" : "NOT MET", real_median / floor_median,
        needed_median / floor_median);
    ok = ok && ratio <= target;
    ok = calls_and_memory(options, base, n, level, apply_peak) && ok;

    const std::size_t loop = set_loop < 0 ? n : static_cast<std::size_t>(set_loop);
    if (loop > 0) {
      const fs::path script = base / "set-loop.sh";
      std::ofstream(script) << "while read -r p; do \"$1\" --set -C \"$2\" \"$p\" 5 || exit 1; "
                               "done < \"$3\"\n";
      const fs::path names = base / "names";
      {
        std::ofstream out(names);
        for (std::size_t i = 0; i < loop; ++i) out << program_name(i) << '\n';
      }
      const double shell = measure_command(
          {"/bin/sh", script.string(), options.binary, real_dir.string(), names.string()});
      std::printf("  a shell loop of %zu --set: %.3f s, %.1f us per record, %.1fx --apply's\n",
                  loop, shell, shell * 1e6 / static_cast<double>(loop),
                  (shell / static_cast<double>(loop)) / (real_median / static_cast<double>(n)));
    }
  }
  if (!options.keep) fs::remove_all(base);
  return ok ? 0 : 1;
}
