#include "platform/case_index.h"

#include <dirent.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <map>
#include <set>

#include "platform/dos_names.h"
#include "platform/file_system.h"
#include "platform/path_parts.h"
#include "platform/unique_fd.h"

namespace quintavo {

namespace {

struct directory_stamp {
  dev_t device = 0;
  ino_t inode = 0;
  timespec modified{};
  timespec changed{};

  directory_stamp() = default;
  explicit directory_stamp(const struct stat& st)
      : device(st.st_dev), inode(st.st_ino), modified(st.st_mtim), changed(st.st_ctim) {}
  bool same_directory(const struct stat& st) const {
    return device == st.st_dev && inode == st.st_ino;
  }
  friend bool operator==(const directory_stamp& a, const directory_stamp& b) {
    return a.device == b.device && a.inode == b.inode && a.modified.tv_sec == b.modified.tv_sec &&
           a.modified.tv_nsec == b.modified.tv_nsec && a.changed.tv_sec == b.changed.tv_sec &&
           a.changed.tv_nsec == b.changed.tv_nsec;
  }
};

// What case variants of a name share beyond their letters: the upper-case extension from the
// last dot, or the whole upper-case name when it has no dot.
std::string group_of(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  return ascii_upper(dot == std::string_view::npos ? name : name.substr(dot));
}

std::uint64_t directory_scans = 0;

// A stamp this much older than the moment its scan began cannot be met again by a later change:
// every later change leaves a newer time (FAT counts in two-second steps).
constexpr time_t settled_seconds = 3;

// The entries of one directory that could match a name of one group ignoring case but not as
// written: those of the group whose spelling is not their upper-case form. Records are named in
// upper case, so this is usually empty; one readdir scan builds it.
class case_variant_index {
 public:
  std::optional<std::string> smallest_variant(const std::string& directory, std::string_view base) {
    const char* path = directory_argument(directory);
    struct stat st;
    if (::stat(path, &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
    const std::string group = group_of(base);
    if (!(valid_ && held_.same_directory(st) && group_ == group && still_valid(st)) &&
        !rebuild(path, st, group)) {
      return std::nullopt;
    }
    const auto found = variants_.find(ascii_upper(base));
    std::optional<std::string> answer;
    if (found != variants_.end()) answer = *found->second.begin();
    if (!watching() && !settled_) valid_ = false;  // answers this lookup only
    return answer;
  }

  void invalidate() noexcept { valid_ = false; }

 private:
  bool watching() const { return watch_ >= 0; }

  bool belongs(std::string_view name) const {
    return name != ascii_upper(name) && group_of(name) == group_;
  }

  bool still_valid(const struct stat& st) {
    if (!watching()) return directory_stamp(st) == held_;
    return apply_events();
  }

  // Applies the queued entry events in order; false when they cannot tell the whole story.
  bool apply_events() {
    alignas(inotify_event) char buffer[4096];
    for (;;) {
      const ssize_t got = ::read(inotify_.get(), buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return errno == EAGAIN;
      if (got == 0) return false;
      for (const char* at = buffer; at < buffer + got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        at += sizeof(inotify_event) + event->len;
        if ((event->mask & IN_Q_OVERFLOW) != 0) return false;
        if (event->wd != watch_) continue;
        if ((event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_UNMOUNT)) != 0) {
          forget_watch();
          return false;
        }
        if (event->len == 0) continue;
        const std::string_view name(event->name);
        if (!belongs(name)) continue;
        if ((event->mask & (IN_CREATE | IN_MOVED_TO)) != 0) {
          variants_[ascii_upper(name)].insert(std::string(name));
        } else if ((event->mask & (IN_DELETE | IN_MOVED_FROM)) != 0) {
          const auto found = variants_.find(ascii_upper(name));
          if (found == variants_.end()) continue;
          found->second.erase(std::string(name));
          if (found->second.empty()) variants_.erase(found);
        }
      }
    }
  }

  // Drops whatever is queued: the scan that follows sees it.
  void discard_events() {  // NOLINT(readability-make-member-function-const): it empties the queue
    if (!inotify_) return;
    alignas(inotify_event) char buffer[4096];
    while (::read(inotify_.get(), buffer, sizeof buffer) > 0 || errno == EINTR) {
    }
  }

  void forget_watch() {
    if (watch_ >= 0) (void)::inotify_rm_watch(inotify_.get(), watch_);
    watch_ = -1;
  }

  // Watches the directory open as `fd` (found as `path`), unless tests or its file system rule
  // it out.
  void watch(int fd, const char* path) {
    forget_watch();
    if (case_index_test_hooks::without_directory_watch || file_system_.shared_with_other_machines())
      return;
    if (!inotify_) inotify_.reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!inotify_) return;
    static constexpr std::uint32_t events =
        IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_ONLYDIR;
    // By the descriptor, so that it is this very directory and not what its path names by now;
    // by the path only where /proc is missing, and then checked.
    char by_descriptor[32];
    std::snprintf(by_descriptor, sizeof by_descriptor, "/proc/self/fd/%d", fd);
    watch_ = ::inotify_add_watch(inotify_.get(), by_descriptor, events);
    if (watch_ < 0 && errno == ENOENT) {
      watch_ = ::inotify_add_watch(inotify_.get(), path, events);
      struct stat named {};
      struct stat held {};
      if (watch_ >= 0 && !(::stat(path, &named) == 0 && ::fstat(fd, &held) == 0 &&
                           named.st_dev == held.st_dev && named.st_ino == held.st_ino)) {
        forget_watch();
      }
    }
    discard_events();
  }

  bool rebuild(const char* path, const struct stat& st, const std::string& group) {
    valid_ = false;
    variants_.clear();
    if (!dir_ || !held_.same_directory(st)) {
      dir_.reset();
      forget_watch();
      dir_.reset(::opendir(path));
      if (!dir_) return false;
      file_system_ = file_system_kind::of_descriptor(::dirfd(dir_.get()));
    } else {
      ::rewinddir(dir_.get());
    }
    // The watch before the stamp and the scan: a change during the scan is in its queue, or
    // leaves a newer stamp.
    if (watching()) {
      discard_events();
    } else {
      watch(::dirfd(dir_.get()), path);
    }
    timespec began{};
    ::clock_gettime(CLOCK_REALTIME, &began);
    struct stat now;
    if (::fstat(::dirfd(dir_.get()), &now) != 0) {
      dir_.reset();
      forget_watch();
      return false;
    }
    held_ = directory_stamp(now);
    settled_ = now.st_mtim.tv_sec + settled_seconds <= began.tv_sec &&
               now.st_ctim.tv_sec + settled_seconds <= began.tv_sec;
    group_ = group;
    ++directory_scans;
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(dir_.get());
      if (entry == nullptr) break;
      if (belongs(entry->d_name)) variants_[ascii_upper(entry->d_name)].insert(entry->d_name);
    }
    // A failed read ends the scan: what it found serves this lookup, the next one scans again.
    valid_ = errno == 0;
    return true;
  }

  // Held open, so that while the index stands its inode number cannot name another directory.
  unique_dir dir_;
  unique_fd inotify_;
  int watch_ = -1;
  directory_stamp held_;  // the directory held open, as it was when scanned
  file_system_kind file_system_;
  bool valid_ = false;
  bool settled_ = false;
  std::string group_;
  std::map<std::string, std::set<std::string>> variants_;  // upper-case form -> its spellings
};

case_variant_index& variant_index() {
  static case_variant_index index;
  return index;
}

}  // namespace

bool case_index_test_hooks::without_directory_watch = false;

std::optional<std::string> smallest_case_variant(const std::string& directory,
                                                 std::string_view base) {
  return variant_index().smallest_variant(directory, base);
}

void forget_case_variants() noexcept { variant_index().invalidate(); }

std::uint64_t case_index_scans() noexcept { return directory_scans; }

}  // namespace quintavo
