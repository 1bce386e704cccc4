#include "platform/record_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "platform/dos_names.h"
#include "platform/failure.h"
#include "platform/file_attributes.h"
#include "platform/file_system.h"
#include "platform/io_error.h"
#include "platform/signals.h"
#include "platform/temp_file.h"
#include "platform/unique_fd.h"

namespace quintavo {

namespace {

struct split_name {
  std::string directory;  // empty, or ending in '/'
  std::string base;
};

split_name split(std::string_view name) {
  const std::size_t slash = name.rfind('/');
  if (slash == std::string_view::npos) return {"", std::string(name)};
  return {std::string(name.substr(0, slash + 1)), std::string(name.substr(slash + 1))};
}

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
//
// The guarantee: a lookup sees every change to the directory's entries that another process
// completed before the lookup began, ours included.
// - Where inotify reports every change (local file systems), the watch is set before the scan
//   and its queue is applied, in order, before each lookup answers; entry events are queued by
//   the call that makes the change, before it returns, so no change can fall between the scan
//   and the queue. A lost queue (overflow) or a lost watch means a new scan.
// - Elsewhere (no inotify, or a file system other machines change too) the index stands while
//   the directory's (st_dev, st_ino, st_mtim, st_ctim) stay as they were, and only when that
//   stamp was settled (older than any time a later change can leave) when its scan began. Our
//   own changes move the stamp like anyone's, so the next lookup scans again. This assumes the
//   file system's clock is not behind ours by more than a second, and sees another machine's
//   change once stat shows it (an NFS client caches a directory's times for some seconds).
class case_variant_index {
 public:
  case_variant_index() = default;
  case_variant_index(const case_variant_index&) = delete;
  case_variant_index& operator=(const case_variant_index&) = delete;

  // The smallest spelling in `directory` of `base` ignoring case that is not its upper-case form.
  std::optional<std::string> smallest_variant(const std::string& directory, std::string_view base) {
    const char* path = directory.empty() ? "." : directory.c_str();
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

  void invalidate() { valid_ = false; }

 private:
  bool watching() const { return watch_ >= 0; }

  bool belongs(std::string_view name) const {
    return name != ascii_upper(name) && group_of(name) == group_;
  }

  bool still_valid(const struct stat& st) {
    if (!watching()) return directory_stamp(st) == stamp_;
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
    if (record_file_test_hooks::without_directory_watch ||
        file_system_.shared_with_other_machines())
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
    stamp_ = held_;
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
  directory_stamp held_;
  file_system_kind file_system_;
  bool valid_ = false;
  directory_stamp stamp_;  // without a watch: the directory as scanned
  bool settled_ = false;
  std::string group_;
  std::map<std::string, std::set<std::string>> variants_;  // upper-case form -> its spellings
};

case_variant_index& variant_index() {
  static case_variant_index index;
  return index;
}

struct located_file {
  std::string path;
  std::optional<struct stat> status;  // lstat of path, when it exists
};

std::optional<struct stat> lstat_of(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return st;
}

// The exact spelling, else the all-upper-case one (the smallest of all case variants), else the
// smallest other variant the index knows, else the name itself.
located_file locate(std::string_view name) {
  located_file exact{std::string(name), std::nullopt};
  if ((exact.status = lstat_of(exact.path))) return exact;
  const split_name parts = split(name);
  const std::string upper = ascii_upper(parts.base);
  if (upper != parts.base) {
    located_file found{parts.directory + upper, std::nullopt};
    if ((found.status = lstat_of(found.path))) return found;
  }
  if (const std::optional<std::string> variant =
          variant_index().smallest_variant(parts.directory, parts.base)) {
    located_file found{parts.directory + *variant, std::nullopt};
    if ((found.status = lstat_of(found.path))) return found;
    variant_index().invalidate();  // gone since the index learnt of it
  }
  return exact;
}

void write_all(int fd, std::string_view bytes, const std::string& path) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) throw_last_failure("writing ", path);
    if (written == 0) throw io_error(dos_error::disk_write_error, "writing " + path);
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

// A failure is reported at writing `path`, the record the rename replaced.
void sync_directory(const std::string& directory, const std::string& path) {
  const unique_fd fd(
      ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return;  // a directory we may write but not read: the rename stands unsynced
  if (::fsync(fd.get()) != 0 && errno != EINVAL && errno != ENOTSUP)
    throw_last_failure("writing ", path);
}

// The record rewritten where it stands, as a record was always saved: cut to length zero,
// written, synced, then hidden. Not crash-safe, but it keeps the file itself, with its links,
// owner, ACLs and every attribute, and needs no right to the directory.
void rewrite_in_place(const std::string& path, std::string_view bytes, file_system_kind kind) {
  // Non-blocking, so that a pipe put there meanwhile cannot hang the open.
  unique_fd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK));
  if (!fd) throw_last_failure("creating ", path, missing::path);
  struct stat now;
  if (::fstat(fd.get(), &now) != 0) throw_last_failure("creating ", path);
  if (!S_ISREG(now.st_mode)) throw io_error(dos_error::access_denied, "creating " + path);
  // From the cut to the close the record is short: a signal waits for it to be whole again.
  const held_signals hold;
  if (::ftruncate(fd.get(), 0) != 0) throw_last_failure("creating ", path);
  write_all(fd.get(), bytes, path);
  if (::fsync(fd.get()) != 0) throw_last_failure("writing ", path);
  set_hidden_attribute(fd.get(), kind);
  if (const int err = fd.close(); err != 0) throw_failure(err, "closing ", path);
}

}  // namespace

std::string find_record_file(std::string_view name) { return locate(name).path; }

std::uint64_t record_directory_scans() noexcept { return directory_scans; }

namespace {

// A record opened for reading, or why not: `error` (a DOS number) for an entry that exists but
// cannot be read as a file; neither for no entry of that name, even ignoring case.
struct opened_record {
  unique_fd fd;
  std::string name;
  int error = 0;
};

opened_record open_record(std::string_view name) {
  // Non-blocking, so that a pipe of that name cannot hang the open.
  static constexpr int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  opened_record opened{unique_fd(), std::string(name), 0};
  opened.fd.reset(::open(opened.name.c_str(), flags));
  int err = errno;
  if (!opened.fd) {
    // Only a name that does not exist as written is looked for ignoring case.
    located_file other = locate(name);
    if (!other.status) return opened;
    if (other.path != opened.name) {
      opened.name = std::move(other.path);
      opened.fd.reset(::open(opened.name.c_str(), flags));
      err = errno;
    }
  }
  struct stat st;
  if (!opened.fd) {
    // A socket, say, refuses the open itself.
    const bool file = ::stat(opened.name.c_str(), &st) != 0 || S_ISREG(st.st_mode);
    opened.error = file ? dos_error_from_errno(err) : dos_error::access_denied;
    return opened;
  }
  if (::fstat(opened.fd.get(), &st) != 0) {
    opened.error = dos_error_from_errno(errno);
  } else if (!S_ISREG(st.st_mode)) {
    opened.error = dos_error::access_denied;
  } else {
    return opened;
  }
  opened.fd.reset();
  return opened;
}

}  // namespace

std::unique_ptr<record_file_reader> record_file_reader::open(std::string_view name) {
  opened_record opened = open_record(name);
  if (!opened.fd) return nullptr;
  return std::unique_ptr<record_file_reader>(
      new record_file_reader(std::move(opened.fd), std::move(opened.name)));
}

std::unique_ptr<record_file_reader> record_file_reader::open_existing(std::string_view name) {
  opened_record opened = open_record(name);
  if (opened.error != 0) throw io_error(opened.error, "opening " + opened.name);
  if (!opened.fd) return nullptr;
  return std::unique_ptr<record_file_reader>(
      new record_file_reader(std::move(opened.fd), std::move(opened.name)));
}

record_file_reader::~record_file_reader() = default;

int record_file_reader::close() { return fd_.close(); }

void record_file_reader::refill() {
  if (!fd_) return;
  ssize_t got = 0;
  do {
    got = ::read(fd_.get(), buffer_, sizeof buffer_);
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    error_ = errno;
    return;
  }
  pos_ = buffer_;
  end_ = buffer_ + got;
}

void (*record_file_test_hooks::before_rename)() = nullptr;
bool record_file_test_hooks::without_directory_watch = false;

void replace_record_file(std::string_view name, std::string_view bytes) {
  const located_file target = locate(name);
  const split_name parts = split(target.path);
  std::optional<struct stat> old;
  if (target.status && S_ISREG(target.status->st_mode)) old = target.status;
  const file_system_kind kind = file_system_kind::of_directory(parts.directory);

  // A rename would give the other names of the file the old bytes, and on an SMB mount the
  // server, not this side, decides what ACL the new file gets.
  if (old && (old->st_nlink > 1 || kind.smb())) return rewrite_in_place(target.path, bytes, kind);

  // Never wider than the old record, even for a moment.
  const mode_t create_mode = old ? (old->st_mode & 0777) | S_IWUSR : 0666;
  temp_file temp;
  if (const int err = temp.create(parts.directory, parts.base, create_mode); err != 0) {
    if (old && (err == EACCES || err == EPERM))
      return rewrite_in_place(target.path, bytes, kind);  // a directory we may not write
    throw_failure(err, "creating ", target.path, missing::path);
  }

  if (old && !carry_over_attributes(temp.fd(), target.path, *old)) {
    temp.remove();
    return rewrite_in_place(target.path, bytes, kind);
  }
  if (!old) set_new_record_permissions(temp.fd());
  write_all(temp.fd(), bytes, target.path);
  set_hidden_attribute(temp.fd(), kind);
  if (::fsync(temp.fd()) != 0) throw_last_failure("writing ", target.path);
  if (const int err = temp.close(); err != 0) throw_failure(err, "closing ", target.path);
  if (record_file_test_hooks::before_rename != nullptr) record_file_test_hooks::before_rename();
  if (const int err = temp.commit(target.path); err != 0)
    throw_failure(err, "replacing ", target.path, missing::path);
  sync_directory(parts.directory, target.path);
}

}  // namespace quintavo
