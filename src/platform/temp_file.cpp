#include "platform/temp_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <utility>

#include "platform/signals.h"

namespace quintavo {

namespace {

constexpr std::size_t name_max = 255;

// The one live temporary file, for handlers: its path copied before it is made, and whether it
// stands. Both change only while the signals are held.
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
    int err = 0;
    {
      const held_signals hold;
      fd_.reset(::open(path.c_str(),
                       O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, mode));
      err = errno;
      if (fd_) live = 1;
    }
    if (fd_) {
      path_ = std::move(path);
      return 0;
    }
    if (err != EEXIST || attempt == 100) return err;
  }
}

int temp_file::close() noexcept { return fd_.close(); }

int temp_file::commit(const std::string& target) noexcept {
  if (const int err = close(); err != 0) return err;
  const held_signals hold;
  if (::rename(path_.c_str(), target.c_str()) != 0) return errno;
  live = 0;
  path_.clear();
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
  for (const int number : numbers) {
    struct sigaction old {};
    if (::sigaction(number, nullptr, &old) != 0) continue;
    // What the parent ignored (nohup, trap '' INT) stays ignored.
    if ((old.sa_flags & SA_SIGINFO) == 0 && old.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = remove_and_end;
    sigfillset(&action.sa_mask);
    (void)::sigaction(number, &action, nullptr);
  }
}

std::string temporary_file_name(std::string_view base) {
  static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  static constexpr std::string_view marker = ".tmp";
  static constexpr std::size_t random_length = 6;
  const std::size_t room = name_max - 1 - marker.size() - random_length;
  base = base.substr(0, room);
  std::string name;
  name.reserve(1 + base.size() + marker.size() + random_length);
  name.append(1, '.').append(base).append(marker);
  std::uint64_t bits = random_bits();
  for (std::size_t i = 0; i < random_length; ++i) {
    name += letters[bits % (sizeof letters - 1)];
    bits /= sizeof letters - 1;
  }
  return name;
}

}  // namespace quintavo
