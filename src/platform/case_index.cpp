// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/case_index.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <functional>
#include <vector>

#include "platform/dos_names.h"
#include "platform/file_system.h"
#include "platform/name_set.h"
#include "platform/path_parts.h"
#include "platform/unique_fd.h"

namespace quintavo {

namespace {

using case_index_detail::name_set;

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
std::string_view group_part(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? name : name.substr(dot);
}
std::string group_of(std::string_view name) { return ascii_upper(group_part(name)); }

// Whether `name` is of `group` (upper case), without making its group.
bool in_group(std::string_view name, std::string_view group) {
  const std::string_view part = group_part(name);
  return part.size() == group.size() &&
         std::equal(part.begin(), part.end(), group.begin(),
                    [](char a, char b) { return ascii_upper(a) == b; });
}

std::uint64_t directory_scans = 0;

// How much older than the moment its scan began a stamp must be so that no later change can
// leave the same one: every later change leaves a newer time. Two seconds' steps on FAT and a
// clock that may be a second behind on another machine's file system; elsewhere the times the
// kernel gives are its coarse clock (a tick, at most 10 ms, behind ours), which a time with
// nanoseconds shows.
constexpr timespec coarse_settle{3, 0};
constexpr timespec fine_settle{0, 20'000'000};

bool older_by(const timespec& time, const timespec& margin, const timespec& now) {
  timespec limit{now.tv_sec - margin.tv_sec, now.tv_nsec - margin.tv_nsec};
  if (limit.tv_nsec < 0) {
    limit.tv_nsec += 1'000'000'000;
    --limit.tv_sec;
  }
  return time.tv_sec < limit.tv_sec ||
         (time.tv_sec == limit.tv_sec && time.tv_nsec <= limit.tv_nsec);
}

// Why a directory is read: to know it; because what the index knew of it went stale (it
// changed, or the index was dropped); or only because the last scan began too soon after a
// change to trust its stamp, nothing having changed since (no watch is worth its teardown at
// exit, up to 30 ms, for that).
enum class scan_reason { first, stale, unsettled };

// The entries of one directory that belong to one group, held open with the directory.
class case_index {
 public:
  std::optional<std::string> smallest_variant(const std::string& directory, std::string_view base) {
    return smallest_spelling(directory, base, ascii_upper(base));
  }

  // The smallest spelling of `base` in `directory` that is not `unless`.
  std::optional<std::string> smallest_spelling(const std::string& directory, std::string_view base,
                                               std::string_view unless) {
    const char* path = directory_argument(directory);
    struct stat st;
    if (::stat(path, &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
    const std::string group = group_of(base);
    const bool held = dir_ && held_.same_directory(st);
    if (!(valid_ && held && group_ == group && still_valid(st))) {
      const bool same = held && group_ == group;
      const scan_reason reason = !same ? scan_reason::first
                                 : !watching() && !settled_ && directory_stamp(st) == held_
                                     ? scan_reason::unsettled
                                     : scan_reason::stale;
      if (!held && !hold(::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC))) return std::nullopt;
      if (!scan(group, reason)) return std::nullopt;
    }
    std::optional<std::string> answer = names_.smallest(base, unless);
    if (!watching() && !settled_) valid_ = false;  // answers this lookup only
    return answer;
  }

  indexed_name walk_lookup(std::string_view base) {
    if (!walk_ || !walk_fed_ || !dir_ || !held_.same_directory(walked_) || !belongs(base))
      return {};
    if (!valid_ && !scan(group_, scan_reason::stale)) return {};
    name_set::match found = names_.look_up(base);
    // A name the index holds is opened and checked by the reader: no look at the queue.
    if (found.found != name_set::match::kind::exact && !as_of_pass_ && !batch_checked_) {
      struct stat st;
      const bool unchanged =
          !watching() && ::fstat(dir_.get(), &st) == 0 && directory_stamp(st) == held_;
      if (!(watching() ? apply_events() : unchanged && settled_)) {
        if (!scan(group_, unchanged ? scan_reason::unsettled : scan_reason::stale)) return {};
      }
      found = names_.look_up(base);
      batch_checked_ = batches_ > 0;
    }
    if (found.found == name_set::match::kind::none)
      return {indexed_name::state::absent, {}, dir_.get()};
    return {indexed_name::state::found, std::string(found.name), dir_.get(), found.type,
            found.several};
  }

  bool for_each_walk_name(const std::function<void(std::string_view)>& each) const {
    if (!walk_ || !walk_fed_ || !valid_ || !dir_ || !held_.same_directory(walked_)) return false;
    names_.for_each_in_order(each);
    return true;
  }

  void prefetch_walk_lookup(std::string_view base) const noexcept {
    if (walk_ && walk_fed_ && valid_) names_.prefetch(base);
  }

  // A walk over the current directory.
  // Scopes nest: the outermost one's walk is the one that counts, and its index serves
  // lookups until that scope ends.
  void begin_walk(walk_index_scope::view seen) {
    if (walks_++ > 0) return;
    walk_ = true;
    walk_fed_ = false;
    as_of_pass_ = seen == walk_index_scope::view::as_of_pass;
    watched_ = seen == walk_index_scope::view::watched;
  }
  void end_walk() {
    if (--walks_ > 0) return;
    walk_ = walk_fed_ = feeding_ = as_of_pass_ = watched_ = false;
  }

  bool feed_begin(int fd) {
    if (!walk_ || walk_fed_ || feeding_) return false;
    struct stat st;
    const bool same = dir_ && ::fstat(fd, &st) == 0 && held_.same_directory(st);
    if (same && valid_ && group_ == ".QTV") {
      // A lookup before the walk read this directory already: the walk's lookups check that
      // index as they would their own.
      walked_ = st;
      walk_fed_ = true;
      return false;
    }
    if (!same && !hold(::fcntl(fd, F_DUPFD_CLOEXEC, 0))) return false;
    if (!prepare(".QTV", watched_ ? scan_reason::stale : scan_reason::first)) return false;
    walked_.st_dev = held_.device;
    walked_.st_ino = held_.inode;
    feeding_ = true;
    return true;
  }
  void feed(const char* name, unsigned char type) {
    if (feeding_ && belongs(name) && !names_.append(name, type)) overfull_ = true;
  }
  void feed_end(bool complete) {
    if (!feeding_) return;
    feeding_ = false;
    names_.complete();
    valid_ = walk_fed_ = complete && !overfull_;
    overfull_ = false;
  }

  void begin_batch() {
    if (batches_++ == 0) batch_checked_ = false;
  }
  void end_batch() {
    if (--batches_ == 0) batch_checked_ = false;
  }

  void invalidate() noexcept {
    valid_ = false;
    batch_checked_ = false;
  }
  const name_set& names() const noexcept { return names_; }

 private:
  bool watching() const { return watch_ >= 0; }

  bool belongs(std::string_view name) const { return in_group(name, group_); }

  bool still_valid(const struct stat& st) {
    if (!watching()) return directory_stamp(st) == held_;
    return apply_events();
  }

  // Holds the directory open as `fd`: while the index stands its inode number cannot name
  // another directory.
  bool hold(int fd) {
    forget_watch();
    dir_.reset(fd);
    valid_ = false;
    if (!dir_) return false;
    file_system_ = file_system_kind::of_descriptor(dir_.get());
    return true;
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
          if (!names_.insert(name)) return false;
        } else if ((event->mask & (IN_DELETE | IN_MOVED_FROM)) != 0) {
          names_.erase(name);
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

  // Watches the directory held, unless tests or its file system rule it out.
  void watch() {
    if (case_index_test_hooks::without_directory_watch || file_system_.shared_with_other_machines())
      return;
    if (!inotify_) inotify_.reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!inotify_) return;
    static constexpr std::uint32_t events =
        IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_ONLYDIR;
    // By the descriptor, so that it is this very directory and not what a path names by now.
    char by_descriptor[32];
    std::snprintf(by_descriptor, sizeof by_descriptor, "/proc/self/fd/%d", dir_.get());
    watch_ = ::inotify_add_watch(inotify_.get(), by_descriptor, events);
  }

  // Before a scan: the watch (only once what the index held went stale: a one-shot run need not
  // pay for one) and then the stamp, so that a change during the scan is in the queue or leaves
  // a newer stamp.
  bool prepare(std::string group, scan_reason reason) {
    valid_ = false;
    names_.clear();
    if (reason == scan_reason::stale && !watching()) watch();
    if (watching()) discard_events();
    timespec began{};
    ::clock_gettime(CLOCK_REALTIME, &began);
    struct stat now;
    if (::fstat(dir_.get(), &now) != 0) {
      dir_.reset();
      forget_watch();
      return false;
    }
    held_ = directory_stamp(now);
    const bool fine = now.st_mtim.tv_nsec != 0 && now.st_ctim.tv_nsec != 0 && !file_system_.fat() &&
                      !file_system_.shared_with_other_machines();
    const timespec& margin = fine ? fine_settle : coarse_settle;
    settled_ = older_by(now.st_mtim, margin, began) && older_by(now.st_ctim, margin, began);
    group_ = std::move(group);
    ++directory_scans;
    return true;
  }

  bool scan(std::string group, scan_reason reason) {
    if (feeding_) feeding_ = walk_fed_ = false;  // a pass under way no longer builds the index
    if (!prepare(std::move(group), reason)) return false;
    unique_fd fd(::openat(dir_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const unique_dir dir(fd ? ::fdopendir(fd.get()) : nullptr);
    if (!dir) return false;
    (void)fd.release();  // the stream owns it now
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(dir.get());
      if (entry == nullptr) break;
      if (belongs(entry->d_name) && !names_.append(entry->d_name, entry->d_type)) {
        errno = EOVERFLOW;
        break;
      }
    }
    // A failed read ends the scan: what it found serves this lookup, the next one scans again.
    valid_ = errno == 0;
    names_.complete();
    return true;
  }

  unique_fd dir_;
  unique_fd inotify_;
  int watch_ = -1;
  directory_stamp held_;  // the directory held open, as it was when scanned
  file_system_kind file_system_;
  bool valid_ = false;
  bool settled_ = false;
  int walks_ = 0;               // walk_index_scopes living
  bool walk_ = false;           // one lives
  bool walk_fed_ = false;       // and its pass built the index
  bool feeding_ = false;        // that pass is under way
  bool overfull_ = false;       // and met more names than the set can hold
  bool as_of_pass_ = false;     // its lookups answer from the pass alone
  bool watched_ = false;        // its pass sets the watch
  int batches_ = 0;             // walk_index_batches living
  bool batch_checked_ = false;  // and the index was held to the directory since the first
  struct stat walked_ {};       // the directory walked (its device and inode)
  std::string group_;
  name_set names_;
};

case_index& the_index() {
  static case_index index;
  return index;
}

}  // namespace

bool case_index_test_hooks::without_directory_watch = false;

std::optional<std::string> smallest_case_variant(const std::string& directory,
                                                 std::string_view base) {
  return the_index().smallest_variant(directory, base);
}

bool other_case_spelling(const std::string& directory, std::string_view base) {
  return the_index().smallest_spelling(directory, base, base).has_value();
}

void forget_case_variants() noexcept { the_index().invalidate(); }

std::uint64_t case_index_scans() noexcept { return directory_scans; }

case_index_memory case_index_memory_use() noexcept {
  const name_set& names = the_index().names();
  return {names.allocated_bytes(), names.live_bytes(), names.size()};
}

walk_index_scope::walk_index_scope(view seen) { the_index().begin_walk(seen); }
walk_index_scope::~walk_index_scope() { the_index().end_walk(); }

walk_index_batch::walk_index_batch() { the_index().begin_batch(); }
walk_index_batch::~walk_index_batch() { the_index().end_batch(); }

indexed_name look_up_in_walk_index(std::string_view base) { return the_index().walk_lookup(base); }

bool for_each_name_in_walk_index(const std::function<void(std::string_view)>& each) {
  return the_index().for_each_walk_name(each);
}

void prefetch_walk_lookup(std::string_view base) noexcept {
  the_index().prefetch_walk_lookup(base);
}

namespace case_index_feed {
bool begin(int directory_fd) { return the_index().feed_begin(directory_fd); }
void entry(const char* name, unsigned char type) { the_index().feed(name, type); }
void end(bool complete) { the_index().feed_end(complete); }
}  // namespace case_index_feed

}  // namespace quintavo
