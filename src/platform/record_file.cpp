#include "platform/record_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/msdos_fs.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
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

#include "platform/directory.h"
#include "platform/dos_names.h"
#include "platform/io_error.h"
#include "platform/signals.h"
#include "platform/temp_file.h"

namespace quintavo {

namespace {

constexpr std::uint32_t fat_magic = 0x4d44;
constexpr std::uint32_t cifs_magic = 0xFF534D42;
constexpr std::uint32_t smb2_magic = 0xFE534D42;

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

// File systems that other machines change too: inotify there reports only the changes made
// through this machine's mount.
bool shared_with_other_machines(std::uint32_t magic) {
  switch (magic) {
    case 0x6969:  // NFS
    case cifs_magic:
    case smb2_magic:
    case 0x517B:      // SMB (old client)
    case 0x65735546:  // FUSE
    case 0x01021997:  // 9P
    case 0x00C36400:  // Ceph
    case 0x5346414F:  // AFS
    case 0x6B414653:  // kAFS
    case 0x01161970:  // GFS2
    case 0x7461636F:  // OCFS2
    case 0x0BD00BD0:  // Lustre
      return true;
    default: return false;
  }
}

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
  ~case_variant_index() {
    close_directory();
    if (inotify_ >= 0) ::close(inotify_);
  }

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
      const ssize_t got = ::read(inotify_, buffer, sizeof buffer);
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
    if (inotify_ < 0) return;
    alignas(inotify_event) char buffer[4096];
    while (::read(inotify_, buffer, sizeof buffer) > 0 || errno == EINTR) {
    }
  }

  void forget_watch() {
    if (watch_ >= 0) (void)::inotify_rm_watch(inotify_, watch_);
    watch_ = -1;
  }

  // Watches the directory open as `fd` (found as `path`), unless tests or its file system rule
  // it out.
  void watch(int fd, const char* path) {
    forget_watch();
    if (record_file_test_hooks::without_directory_watch || shared_with_other_machines(file_system_))
      return;
    if (inotify_ < 0) inotify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotify_ < 0) return;
    static constexpr std::uint32_t events =
        IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_ONLYDIR;
    // By the descriptor, so that it is this very directory and not what its path names by now;
    // by the path only where /proc is missing, and then checked.
    char by_descriptor[32];
    std::snprintf(by_descriptor, sizeof by_descriptor, "/proc/self/fd/%d", fd);
    watch_ = ::inotify_add_watch(inotify_, by_descriptor, events);
    if (watch_ < 0 && errno == ENOENT) {
      watch_ = ::inotify_add_watch(inotify_, path, events);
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
    if (dir_ == nullptr || !held_.same_directory(st)) {
      close_directory();
      forget_watch();
      dir_ = ::opendir(path);
      if (dir_ == nullptr) return false;
      struct statfs fs;
      file_system_ = ::fstatfs(::dirfd(dir_), &fs) == 0 ? static_cast<std::uint32_t>(fs.f_type) : 0;
    } else {
      ::rewinddir(dir_);
    }
    // The watch before the stamp and the scan: a change during the scan is in its queue, or
    // leaves a newer stamp.
    if (watching()) {
      discard_events();
    } else {
      watch(::dirfd(dir_), path);
    }
    timespec began{};
    ::clock_gettime(CLOCK_REALTIME, &began);
    struct stat now;
    if (::fstat(::dirfd(dir_), &now) != 0) {
      close_directory();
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
      const dirent* entry = ::readdir(dir_);
      if (entry == nullptr) break;
      if (belongs(entry->d_name)) variants_[ascii_upper(entry->d_name)].insert(entry->d_name);
    }
    // A failed read ends the scan: what it found serves this lookup, the next one scans again.
    valid_ = errno == 0;
    return true;
  }

  void close_directory() {
    if (dir_ != nullptr) ::closedir(dir_);
    dir_ = nullptr;
  }

  // Held open, so that while the index stands its inode number cannot name another directory.
  DIR* dir_ = nullptr;
  int inotify_ = -1;
  int watch_ = -1;
  directory_stamp held_;
  std::uint32_t file_system_ = 0;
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

void write_all(int fd, std::string_view bytes, const std::string& place) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) {
      const int err = errno;  // read before the place is copied: an allocation may change it
      throw_errno(err, place);
    }
    if (written == 0) throw io_error(dos_error::disk_write_error, place);
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

// The attributes this program sets itself; whatever the old record held there is replaced.
bool set_by_us(std::string_view name) {
  return name == "user.DOSATTRIB" || name == "user.cifs.dosattrib";
}

// The names of a file's extended attributes (ACLs among them), empty where the file system has
// none; nullopt when they cannot be listed.
std::optional<std::vector<std::string>> attribute_names(const std::string& path, int fd) {
  std::vector<char> list(1024);
  for (;;) {
    const ssize_t got = fd >= 0 ? ::flistxattr(fd, list.data(), list.size())
                                : ::llistxattr(path.c_str(), list.data(), list.size());
    if (got >= 0) {
      std::vector<std::string> names;
      for (const char* at = list.data(); at < list.data() + got; at += std::strlen(at) + 1)
        names.emplace_back(at);
      return names;
    }
    if (errno == ENOTSUP) return std::vector<std::string>{};
    if (errno != ERANGE) return std::nullopt;
    const ssize_t needed =
        fd >= 0 ? ::flistxattr(fd, nullptr, 0) : ::llistxattr(path.c_str(), nullptr, 0);
    if (needed < 0) return std::nullopt;
    list.resize(static_cast<std::size_t>(needed) + 1024);
  }
}

std::optional<std::string> attribute_value(const std::string& path, int fd,
                                           const std::string& name) {
  std::string value(256, '\0');
  for (;;) {
    const ssize_t got = fd >= 0
                            ? ::fgetxattr(fd, name.c_str(), value.data(), value.size())
                            : ::lgetxattr(path.c_str(), name.c_str(), value.data(), value.size());
    if (got >= 0) {
      value.resize(static_cast<std::size_t>(got));
      return value;
    }
    if (errno != ERANGE) return std::nullopt;
    const ssize_t needed = fd >= 0 ? ::fgetxattr(fd, name.c_str(), nullptr, 0)
                                   : ::lgetxattr(path.c_str(), name.c_str(), nullptr, 0);
    if (needed < 0) return std::nullopt;
    value.resize(static_cast<std::size_t>(needed) + 256);
  }
}

// Gives the temporary file everything of the old record `old` (at `old_path`) that a reader
// sees: owner, group, every extended attribute (ACLs among them) and none it lacks, and its
// permission bits with the owner write bit set (read-only clear). False when any of it is
// refused: the rename would then change the record for its readers.
bool carry_over(int fd, const std::string& old_path, const struct stat& old) {
  struct stat now;
  if (::fstat(fd, &now) != 0) return false;
  // Whether `now` may be out of date: a chown can clear set-id bits, an ACL sets group bits.
  bool changed = false;
  if (old.st_uid != now.st_uid || old.st_gid != now.st_gid) {
    if (::fchown(fd, old.st_uid, old.st_gid) != 0) return false;
    changed = true;
  }
  const std::optional<std::vector<std::string>> wanted = attribute_names(old_path, -1);
  const std::optional<std::vector<std::string>> present = attribute_names(old_path, fd);
  if (!wanted || !present) return false;
  // A default ACL of the directory, for one, gives the new file an ACL of its own.
  for (const std::string& name : *present) {
    if (set_by_us(name) || std::find(wanted->begin(), wanted->end(), name) != wanted->end())
      continue;
    if (::fremovexattr(fd, name.c_str()) != 0) return false;
    changed = true;
  }
  for (const std::string& name : *wanted) {
    if (set_by_us(name)) continue;
    const std::optional<std::string> value = attribute_value(old_path, -1, name);
    if (!value) return false;
    if (std::find(present->begin(), present->end(), name) != present->end() &&
        attribute_value(old_path, fd, name) == value) {
      continue;  // already so, as a security label often is
    }
    if (::fsetxattr(fd, name.c_str(), value->data(), value->size(), 0) != 0) return false;
    changed = true;
  }
  // After the ACL, which holds the group bits as its mask; the chmod keeps the ACL in step.
  const mode_t mode = (old.st_mode & 0777) | S_IWUSR;
  if (changed && ::fstat(fd, &now) != 0) return false;
  return (now.st_mode & 07777) == mode || ::fchmod(fd, mode) == 0;
}

// A new record keeps the bits of its create (0666 & ~umask), always with the owner write bit;
// a refusal is ignored like any attribute change.
void set_new_record_permissions(int fd) {
  struct stat now;
  if (::fstat(fd, &now) == 0 && (now.st_mode & S_IWUSR) == 0)
    (void)::fchmod(fd, (now.st_mode & 0777) | S_IWUSR);
}

// Hidden alone, in every form a reader of this file system (statfs type `magic`) may look at;
// refusals are ignored.
void set_hidden_attribute(int fd, std::uint32_t magic) {
  static constexpr char dosattrib[] = "0x2";  // with its NUL: 4 bytes
  (void)::fsetxattr(fd, "user.DOSATTRIB", dosattrib, sizeof dosattrib, 0);
  if (magic == fat_magic) {
    std::uint32_t attributes = ATTR_HIDDEN;
    (void)::ioctl(fd, FAT_IOCTL_SET_ATTRIBUTES, &attributes);
  } else if (magic == cifs_magic || magic == smb2_magic) {
    static constexpr unsigned char little_endian_hidden[4] = {0x02, 0, 0, 0};
    (void)::fsetxattr(fd, "user.cifs.dosattrib", little_endian_hidden, sizeof little_endian_hidden,
                      0);
  }
}

std::uint32_t file_system_of(const std::string& directory) {
  struct statfs fs;
  if (::statfs(directory.empty() ? "." : directory.c_str(), &fs) != 0) return 0;
  return static_cast<std::uint32_t>(fs.f_type);
}

void sync_directory(const std::string& directory, const std::string& place) {
  const int fd =
      ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;  // a directory we may write but not read: the rename stands unsynced
  const int result = ::fsync(fd);
  const int err = errno;
  ::close(fd);
  if (result != 0 && err != EINVAL && err != ENOTSUP) throw_errno(err, place);
}

// Closes the descriptor unless it was handed on (fd set to -1).
struct descriptor_guard {
  int fd;
  explicit descriptor_guard(int descriptor) : fd(descriptor) {}
  descriptor_guard(const descriptor_guard&) = delete;
  descriptor_guard& operator=(const descriptor_guard&) = delete;
  ~descriptor_guard() {
    if (fd >= 0) ::close(fd);
  }
};

// The record rewritten where it stands, as a record was always saved: cut to length zero,
// written, synced, then hidden. Not crash-safe, but it keeps the file itself, with its links,
// owner, ACLs and every attribute, and needs no right to the directory.
void rewrite_in_place(const std::string& path, std::string_view bytes, std::uint32_t magic) {
  const std::string creating = "creating " + path;
  // Non-blocking, so that a pipe put there meanwhile cannot hang the open.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    const int err = errno;
    throw_errno(err, creating, true);
  }
  descriptor_guard guard{fd};
  struct stat now;
  if (::fstat(fd, &now) != 0) {
    const int err = errno;
    throw_errno(err, creating);
  }
  if (!S_ISREG(now.st_mode)) throw io_error(dos_error::access_denied, creating);
  // From the cut to the close the record is short: a signal waits for it to be whole again.
  const held_signals hold;
  if (::ftruncate(fd, 0) != 0) {
    const int err = errno;
    throw_errno(err, creating);
  }
  const std::string writing = "writing " + path;
  write_all(fd, bytes, writing);
  if (::fsync(fd) != 0) {
    const int err = errno;
    throw_errno(err, writing);
  }
  set_hidden_attribute(fd, magic);
  guard.fd = -1;
  if (::close(fd) != 0 && errno != EINTR) {
    const int err = errno;
    throw_errno(err, "closing " + path);
  }
}

}  // namespace

std::string find_record_file(std::string_view name) { return locate(name).path; }

record_entry record_entry_kind(std::string_view name) {
  const located_file found = locate(name);
  if (!found.status) return record_entry::missing;
  struct stat st;
  if (::stat(found.path.c_str(), &st) != 0) {
    return S_ISLNK(found.status->st_mode) ? record_entry::broken_link : record_entry::missing;
  }
  if (S_ISREG(st.st_mode)) return record_entry::regular_file;
  if (S_ISDIR(st.st_mode)) return record_entry::directory;
  if (S_ISFIFO(st.st_mode)) return record_entry::pipe;
  if (S_ISSOCK(st.st_mode)) return record_entry::socket;
  return record_entry::device;
}

std::optional<bool> record_file_hidden(std::string_view name) {
  const std::string path = locate(name).path;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  const descriptor_guard guard{fd};
  struct statfs fs;
  const std::uint32_t magic = ::fstatfs(fd, &fs) == 0 ? static_cast<std::uint32_t>(fs.f_type) : 0;
  if (magic == fat_magic) {
    std::uint32_t attributes = 0;
    if (::ioctl(fd, FAT_IOCTL_GET_ATTRIBUTES, &attributes) != 0) return std::nullopt;
    return (attributes & ATTR_HIDDEN) != 0;
  }
  if (magic == cifs_magic || magic == smb2_magic) {
    const std::optional<std::string> value = attribute_value(path, fd, "user.cifs.dosattrib");
    if (!value || value->empty()) return std::nullopt;
    return (static_cast<unsigned char>(value->front()) & ATTR_HIDDEN) != 0;
  }
  const std::optional<std::string> value = attribute_value(path, fd, "user.DOSATTRIB");
  if (!value) {
    if (errno == ENODATA) return false;
    return std::nullopt;
  }
  // "0x2" and a NUL as written here; file servers write the same text before a binary tail.
  if (!value->starts_with("0x") && !value->starts_with("0X")) return std::nullopt;
  unsigned long attributes = 0;
  std::size_t digits = 0;
  for (std::size_t i = 2; i < value->size() && digits < 8; ++i, ++digits) {
    const char c = (*value)[i];
    const int digit = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
    if (digit < 0) break;
    attributes = attributes << 4 | static_cast<unsigned long>(digit);
  }
  if (digits == 0) return std::nullopt;
  return (attributes & ATTR_HIDDEN) != 0;
}

std::uint64_t record_directory_scans() noexcept { return directory_scans; }

namespace {

// A record opened for reading, or why not: `error` (a DOS number) for an entry that exists but
// cannot be read as a file; neither for no entry of that name, even ignoring case.
struct opened_record {
  int fd = -1;
  std::string name;
  int error = 0;
};

opened_record open_record(std::string_view name) {
  // Non-blocking, so that a pipe of that name cannot hang the open.
  static constexpr int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  opened_record opened{-1, std::string(name), 0};
  opened.fd = ::open(opened.name.c_str(), flags);
  int err = errno;
  if (opened.fd < 0) {
    // Only a name that does not exist as written is looked for ignoring case.
    located_file other = locate(name);
    if (!other.status) return opened;
    if (other.path != opened.name) {
      opened.name = std::move(other.path);
      opened.fd = ::open(opened.name.c_str(), flags);
      err = errno;
    }
  }
  struct stat st;
  if (opened.fd < 0) {
    // A socket, say, refuses the open itself.
    const bool file = ::stat(opened.name.c_str(), &st) != 0 || S_ISREG(st.st_mode);
    opened.error = file ? dos_error_from_errno(err) : dos_error::access_denied;
    return opened;
  }
  if (::fstat(opened.fd, &st) != 0) {
    opened.error = dos_error_from_errno(errno);
  } else if (!S_ISREG(st.st_mode)) {
    opened.error = dos_error::access_denied;
  } else {
    return opened;
  }
  ::close(opened.fd);
  opened.fd = -1;
  return opened;
}

}  // namespace

std::unique_ptr<record_file_reader> record_file_reader::open(std::string_view name) {
  opened_record opened = open_record(name);
  if (opened.fd < 0) return nullptr;
  return std::unique_ptr<record_file_reader>(
      new record_file_reader(opened.fd, std::move(opened.name)));
}

std::unique_ptr<record_file_reader> record_file_reader::open_existing(std::string_view name) {
  opened_record opened = open_record(name);
  if (opened.error != 0) throw io_error(opened.error, "opening " + opened.name);
  if (opened.fd < 0) return nullptr;
  return std::unique_ptr<record_file_reader>(
      new record_file_reader(opened.fd, std::move(opened.name)));
}

record_file_reader::~record_file_reader() {
  if (fd_ >= 0) ::close(fd_);
}

int record_file_reader::close() {
  if (fd_ < 0) return 0;
  const int result = ::close(fd_);
  fd_ = -1;
  return result == 0 || errno == EINTR ? 0 : errno;
}

void record_file_reader::refill() {
  if (fd_ < 0) return;
  ssize_t got = 0;
  do {
    got = ::read(fd_, buffer_, sizeof buffer_);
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

void sync_record_directory(std::string_view name) {
  const std::string directory = split(name).directory;
  std::string shown = directory;
  if (shown.empty()) {
    try {
      shown = current_directory();
    } catch (const io_error&) {
      shown = ".";
    }
  }
  sync_directory(directory, "syncing directory " + shown);
}

void replace_record_file(std::string_view name, std::string_view bytes, directory_sync sync) {
  const located_file target = locate(name);
  const split_name parts = split(target.path);
  std::optional<struct stat> old;
  if (target.status && S_ISREG(target.status->st_mode)) old = target.status;
  const std::uint32_t magic = file_system_of(parts.directory);

  // A rename would give the other names of the file the old bytes, and on an SMB mount the
  // server, not this side, decides what ACL the new file gets.
  if (old && (old->st_nlink > 1 || magic == cifs_magic || magic == smb2_magic)) {
    return rewrite_in_place(target.path, bytes, magic);
  }

  // Never wider than the old record, even for a moment.
  const mode_t create_mode = old ? (old->st_mode & 0777) | S_IWUSR : 0666;
  temp_file temp;
  if (const int err = temp.create(parts.directory, parts.base, create_mode); err != 0) {
    if (old && (err == EACCES || err == EPERM))
      return rewrite_in_place(target.path, bytes, magic);  // a directory we may not write
    throw_errno(err, "creating " + target.path, true);
  }

  if (old && !carry_over(temp.fd(), target.path, *old)) {
    temp.remove();
    return rewrite_in_place(target.path, bytes, magic);
  }
  if (!old) set_new_record_permissions(temp.fd());
  const std::string writing = "writing " + target.path;
  write_all(temp.fd(), bytes, writing);
  set_hidden_attribute(temp.fd(), magic);
  if (::fsync(temp.fd()) != 0) {
    const int err = errno;
    throw_errno(err, writing);
  }
  if (const int err = temp.close(); err != 0) throw_errno(err, "closing " + target.path);
  if (record_file_test_hooks::before_rename != nullptr) record_file_test_hooks::before_rename();
  if (const int err = temp.commit(target.path); err != 0)
    throw_errno(err, "replacing " + target.path, true);
  if (sync == directory_sync::after_rename) sync_directory(parts.directory, writing);
}

}  // namespace quintavo
