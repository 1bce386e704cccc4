// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/temp_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <set>
#include <stdexcept>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/process_identity.h"
#include "platform/signals.h"

namespace quintavo {

namespace {

constexpr std::size_t name_max = 255;

// The one live temporary file, for handlers: its path copied before it is made, and whether it
// stands. The path is whole before `live` is set (a signal fence orders them), and a handler
// that meets a path of this process's own name removes nothing of anyone else's.
char live_path[PATH_MAX];
volatile std::sig_atomic_t live = 0;

extern "C" void remove_at_exit() { temp_file_remove_live(); }

extern "C" void remove_and_end(int signal_number) {
  temp_file_remove_live();
  end_by_signal(signal_number);
}

std::uint64_t initial_seed() {
  std::uint64_t bits = 0;
  if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof bits))
    return bits;
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return (static_cast<std::uint64_t>(now.tv_nsec) << 20) ^
         (static_cast<std::uint64_t>(::getpid()) << 8);
}

// Seeded once per process; O_EXCL settles any clash, so a save needs no random call of its own.
std::uint64_t random_bits() {
  static const std::uint64_t seed = initial_seed();
  static std::uint64_t counter = 0;
  std::uint64_t z = seed + ++counter * 0x9E3779B97F4A7C15u;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
  return z ^ (z >> 31);
}

}  // namespace

int temp_file::create(std::string_view directory, std::string_view base, mode_t mode) {
  if (live != 0 || !path_.empty()) throw std::logic_error("a temporary file is live already");
  static const bool removed_at_exit = std::atexit(remove_at_exit) == 0;
  (void)removed_at_exit;
  for (int attempt = 0;; ++attempt) {
    std::string path = std::string(directory) + temporary_file_name(base);
    if (path.size() >= sizeof live_path) return ENAMETOOLONG;
    std::memcpy(live_path, path.c_str(), path.size() + 1);
    // Registered before it is made, with no signal held: the name holds this process's own
    // identity, so a handler that removes it meanwhile removes nothing of anyone else's.
    std::atomic_signal_fence(std::memory_order_seq_cst);  // the path whole before it counts
    live = 1;
    fd_.reset(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW,
                     mode));
    const int err = errno;
    if (!fd_) live = 0;
    if (fd_) {
      path_ = std::move(path);
      return 0;
    }
    if (err != EEXIST || attempt == 100) return err;
  }
}

int temp_file::close() noexcept { return fd_.close(); }

int temp_file::commit(const std::string& target, const std::function<void()>& then,
                      bool only_where_none) {
  if (const int err = close(); err != 0) return err;
  const held_signals hold;
  const bool renamed_once = only_where_none && ::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD,
                                                           target.c_str(), RENAME_NOREPLACE) == 0;
  if (!renamed_once) {
    if (only_where_none && errno != EINVAL && errno != ENOSYS) return errno;
    if (::rename(path_.c_str(), target.c_str()) != 0) return errno;
  }
  live = 0;
  path_.clear();
  if (then) then();
  return 0;
}

void temp_file::remove() noexcept {
  (void)close();
  if (path_.empty()) return;
  const int saved = errno;
  {
    const held_signals hold;
    if (live != 0) (void)::unlink(path_.c_str());  // else gone already, by temp_file_remove_live
    live = 0;
  }
  path_.clear();
  errno = saved;
}

std::string temp_file::keep() {
  (void)close();
  {
    const held_signals hold;
    live = 0;
  }
  return std::exchange(path_, {});
}

void temp_file_remove_live() noexcept {
  if (live == 0) return;
  const int saved = errno;
  (void)::unlink(live_path);
  live = 0;
  errno = saved;
}

void temp_file_remove_on_signals() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  std::vector<int> numbers = fatal_signals();
  numbers.insert(numbers.end(), {SIGINT, SIGTERM, SIGHUP});
  for (const int number : numbers) (void)push_signal_handler(number, remove_and_end);
}

namespace {

constexpr std::string_view marker = ".tmp";
constexpr std::size_t random_length = 6;

std::string base36(std::uint64_t value) {
  static constexpr char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string text;
  do {
    text.insert(text.begin(), digits[value % 36]);
    value /= 36;
  } while (value != 0);
  return text;
}

std::optional<std::uint64_t> from_base36(std::string_view text) {
  if (text.empty() || text.size() > 12) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (c >= 'a' && c <= 'z') digit = c - 'a' + 10;
    if (digit < 0) return std::nullopt;
    value = value * 36 + static_cast<std::uint64_t>(digit);
  }
  return value;
}

// "-PID-START-NS-" in the name of every temporary file: the process that made it, its start
// time since boot (which a later process of the same pid lacks) and its pid namespace, where the
// pid means what it says. START is 0 where /proc cannot tell: then nothing proves it dead.
const std::string& maker_tag() {
  static const std::string tag = [] {
    const process_identity me = own_process_identity();
    return "-" + base36(me.pid) + "-" + base36(me.start) + "-" + base36(me.pid_namespace) + "-";
  }();
  return tag;
}

}  // namespace

std::string temporary_file_name(std::string_view base) {
  static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  const std::string& tag = maker_tag();
  const std::size_t room = name_max - 1 - marker.size() - tag.size() - random_length;
  base = base.substr(0, room);
  std::string name;
  name.reserve(1 + base.size() + marker.size() + tag.size() + random_length);
  name.append(1, '.').append(base).append(marker).append(tag);
  std::uint64_t bits = random_bits();
  for (std::size_t i = 0; i < random_length; ++i) {
    name += letters[bits % (sizeof letters - 1)];
    bits /= sizeof letters - 1;
  }
  return name;
}

namespace {

// A directory by its identity: the name a pass read it by and the name a save gives may differ.
struct directory_key {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const directory_key& other) const {
    return device == other.device && inode == other.inode;
  }
  bool operator<(const directory_key& other) const {
    return std::tie(device, inode) < std::tie(other.device, other.inode);
  }
};

// The directories cleared in this run, and the candidates a complete pass found in one not yet
// cleared (with that directory held open, so that its inode cannot name another meanwhile).
std::set<directory_key> cleared_directories;
struct fed_pass {
  unique_fd directory;
  directory_key key;
  std::vector<std::string> names;
  bool active = false;    // a pass is under way
  bool complete = false;  // one read the whole directory: names are all there are
} fed;

std::optional<directory_key> key_of(int directory_fd) {
  struct stat st;
  if (::fstat(directory_fd, &st) != 0) return std::nullopt;
  return directory_key{st.st_dev, st.st_ino};
}

// The rules of removal: a regular file of ours, by a maker proved gone. Anything else stays.
void remove_if_left_by_the_dead(int directory_fd, const char* name, uid_t me) {
  const std::optional<process_identity> maker = temporary_file_maker(name);
  if (!maker) return;
  struct stat st;
  if (::fstatat(directory_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (!S_ISREG(st.st_mode) || st.st_uid != me || !process_gone(*maker)) return;
  (void)::unlinkat(directory_fd, name, 0);
}

}  // namespace

void remove_leftover_temp_files(std::string_view directory) {
  static std::set<std::string> asked;
  if (!asked.insert(std::string(directory)).second) return;
  const std::string where = directory.empty() ? std::string(".") : std::string(directory);
  const int saved = errno;
  const uid_t me = ::geteuid();
  struct stat st;
  if (::stat(where.c_str(), &st) != 0) return;
  const directory_key key{st.st_dev, st.st_ino};
  if (cleared_directories.contains(key)) return;
  if (fed.complete && !fed.active && fed.key == key) {
    for (const std::string& name : fed.names)
      remove_if_left_by_the_dead(fed.directory.get(), name.c_str(), me);
    cleared_directories.insert(key);
    fed = fed_pass{};
    errno = saved;
    return;
  }
  DIR* dir = ::opendir(where.c_str());
  if (dir == nullptr) return;
  while (const dirent* entry = ::readdir(dir))
    remove_if_left_by_the_dead(::dirfd(dir), entry->d_name, me);
  ::closedir(dir);
  cleared_directories.insert(key);
  errno = saved;
}

namespace leftover_temp_feed {

void begin(int directory_fd) {
  const std::optional<directory_key> key = key_of(directory_fd);
  if (!key || cleared_directories.contains(*key)) return;
  fed = fed_pass{};
  fed.directory.reset(::fcntl(directory_fd, F_DUPFD_CLOEXEC, 0));
  if (!fed.directory) return;
  fed.key = *key;
  fed.active = true;
}

void entry(const char* name) {
  if (fed.active && temporary_file_maker(name)) fed.names.emplace_back(name);
}

void end(bool complete) {
  if (!fed.active) return;
  fed.active = false;
  fed.complete = complete;
  if (!complete) fed = fed_pass{};
}

}  // namespace leftover_temp_feed

std::optional<process_identity> temporary_file_maker(std::string_view name) {
  if (name.size() < 2 || name[0] != '.') return std::nullopt;
  const std::size_t at = name.rfind(marker);
  if (at == std::string_view::npos || at == 0) return std::nullopt;
  std::string_view rest = name.substr(at + marker.size());
  if (rest.empty() || rest[0] != '-') return std::nullopt;
  rest.remove_prefix(1);
  std::uint64_t fields[3] = {};
  for (std::uint64_t& field : fields) {
    const std::size_t dash = rest.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    const std::optional<std::uint64_t> value = from_base36(rest.substr(0, dash));
    if (!value) return std::nullopt;
    field = *value;
    rest.remove_prefix(dash + 1);
  }
  if (rest.size() != random_length) return std::nullopt;
  for (const char c : rest) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return std::nullopt;
  }
  return process_identity{fields[0], fields[1], fields[2]};
}

}  // namespace quintavo
