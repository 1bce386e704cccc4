#include "platform/record_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/msdos_fs.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "platform/dos_names.h"
#include "platform/io_error.h"

namespace quintavo {

namespace {

constexpr std::size_t name_max = 255;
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
  bool same_directory(const struct stat& st) const { return device == st.st_dev && inode == st.st_ino; }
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

// The entries of one directory that could match a name of one group ignoring case but not as
// written: those of the group whose spelling is not their upper-case form. Records are named in
// upper case, so this is usually empty; one readdir scan builds it, and it stands while the
// directory's (st_dev, st_ino, st_mtim, st_ctim) stay as they were. Our own changes in the
// directory are applied to it with the stamp they leave, so they cost no rescan.
// The one race: another process that changes the directory within the same timestamp tick as
// the stamp held (or as our own change) goes unseen until the directory changes again. Kernels
// with fine-grained timestamps after a stat close it for the scan; FAT's two seconds widen it.
class case_variant_index {
 public:
  ~case_variant_index() { close(); }

  // The smallest spelling in `directory` of `base` ignoring case that is not its upper-case form.
  std::optional<std::string> smallest_variant(const std::string& directory, std::string_view base) {
    const char* path = directory.empty() ? "." : directory.c_str();
    struct stat st;
    if (::stat(path, &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
    const std::string group = group_of(base);
    if (!(stamp_ && *stamp_ == directory_stamp(st) && group_ == group) && !rebuild(path, st, group)) {
      return std::nullopt;
    }
    const auto found = variants_.find(ascii_upper(base));
    if (found == variants_.end()) return std::nullopt;
    return *found->second.begin();
  }

  // The statfs type of the directory held, when `directory` is it: its file system cannot
  // change while the directory is held open.
  std::optional<std::uint32_t> file_system_of(const struct stat& directory) {
    if (dir_ == nullptr || !held_.same_directory(directory)) return std::nullopt;
    return file_system_;
  }

  bool holds_any() {
    return stamp_.has_value();
  }

  void invalidate() {
    stamp_.reset();
  }

  // Entries we removed and made in a directory between the two stats of it.
  void apply_own_changes(const struct stat& before, const struct stat& after,
                         const std::vector<std::string>& removed, const std::vector<std::string>& added) {
    if (!stamp_ || !stamp_->same_directory(before)) return;
    if (!(*stamp_ == directory_stamp(before)) || !stamp_->same_directory(after)) {
      stamp_.reset();  // changed by someone else first: only a scan can tell how
      return;
    }
    for (const std::string& name : removed) {
      if (!belongs(name)) continue;
      const auto found = variants_.find(ascii_upper(name));
      if (found == variants_.end()) continue;
      found->second.erase(name);
      if (found->second.empty()) variants_.erase(found);
    }
    for (const std::string& name : added) {
      if (belongs(name)) variants_[ascii_upper(name)].insert(name);
    }
    stamp_.emplace(after);
  }

 private:
  bool belongs(std::string_view name) const { return name != ascii_upper(name) && group_of(name) == group_; }

  bool rebuild(const char* path, const struct stat& st, const std::string& group) {
    stamp_.reset();
    variants_.clear();
    if (dir_ == nullptr || !held_.same_directory(st)) {
      close();
      dir_ = ::opendir(path);
      if (dir_ == nullptr) return false;
      if (struct statfs fs; ::fstatfs(::dirfd(dir_), &fs) == 0) file_system_ = static_cast<std::uint32_t>(fs.f_type);
    } else {
      ::rewinddir(dir_);
    }
    // The stamp of the directory read, taken before reading it: a change during the scan
    // leaves a newer stamp, so the next lookup scans again.
    struct stat now;
    if (::fstat(::dirfd(dir_), &now) != 0) {
      close();
      return false;
    }
    held_ = directory_stamp(now);
    group_ = group;
    ++directory_scans;
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(dir_);
      if (entry == nullptr) break;
      if (belongs(entry->d_name)) variants_[ascii_upper(entry->d_name)].insert(entry->d_name);
    }
    // A failed read ends the scan: what it found serves this lookup, the next one scans again.
    if (errno == 0) stamp_.emplace(now);
    return true;
  }

  void close() {
    if (dir_ != nullptr) ::closedir(dir_);
    dir_ = nullptr;
    file_system_.reset();
  }

  // Held open, so that while the index stands its inode number cannot name another directory.
  DIR* dir_ = nullptr;
  directory_stamp held_;
  std::optional<std::uint32_t> file_system_;
  std::optional<directory_stamp> stamp_;  // empty: not valid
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
  if (const std::optional<std::string> variant = variant_index().smallest_variant(parts.directory, parts.base)) {
    located_file found{parts.directory + *variant, std::nullopt};
    if ((found.status = lstat_of(found.path))) return found;
    variant_index().invalidate();  // gone within the stamp's tick
  }
  return exact;
}

// The entries a replace makes and removes, given to the index with the directory's stamps
// before and after, so that our own saves cost no rescan.
class own_changes {
 public:
  explicit own_changes(std::string directory) : directory_(std::move(directory)) {
    if (!variant_index().holds_any()) return;
    tracking_ = ::stat(path(), &before_) == 0;
    if (!tracking_) variant_index().invalidate();
  }
  ~own_changes() {
    if (!tracking_ || (removed_.empty() && added_.empty() && !lost_)) return;
    struct stat after = after_;
    if (lost_ || !(have_after_ || ::stat(path(), &after) == 0)) {
      variant_index().invalidate();
      return;
    }
    try {
      variant_index().apply_own_changes(before_, after, removed_, added_);
    } catch (...) {
      variant_index().invalidate();
    }
  }
  own_changes(const own_changes&) = delete;
  own_changes& operator=(const own_changes&) = delete;

  std::optional<std::uint32_t> file_system() const {
    return tracking_ ? variant_index().file_system_of(before_) : std::nullopt;
  }

  void added(const std::string& name) noexcept { note(added_, name); }
  void removed(const std::string& name) noexcept { note(removed_, name); }
  // The last change is made: the directory's stamp, from its open descriptor.
  void settled(int directory_fd) noexcept {
    if (tracking_) have_after_ = ::fstat(directory_fd, &after_) == 0;
  }

 private:
  const char* path() const { return directory_.empty() ? "." : directory_.c_str(); }
  void note(std::vector<std::string>& names, const std::string& name) noexcept {
    if (!tracking_) return;
    try {
      names.push_back(name);
    } catch (...) {
      lost_ = true;
    }
  }

  std::string directory_;
  bool tracking_ = false;
  bool lost_ = false;
  bool have_after_ = false;
  struct stat before_{};
  struct stat after_{};
  std::vector<std::string> removed_;
  std::vector<std::string> added_;
};

// Closes the descriptor and removes the temporary file unless the rename took it.
class temporary_file {
 public:
  temporary_file(int fd, std::string directory, std::string base, own_changes& changes)
      : fd_(fd), directory_(std::move(directory)), base_(std::move(base)), changes_(changes) {
    changes_.added(base_);
  }
  ~temporary_file() {
    if (fd_ >= 0) ::close(fd_);
    if (!base_.empty() && ::unlink(path().c_str()) == 0) changes_.removed(base_);
  }
  temporary_file(const temporary_file&) = delete;
  temporary_file& operator=(const temporary_file&) = delete;

  int fd() const noexcept { return fd_; }
  std::string path() const { return directory_ + base_; }
  int close() {
    const int result = ::close(fd_);
    fd_ = -1;
    // Linux has released the descriptor even when close reports EINTR
    return result == 0 || errno == EINTR ? 0 : errno;
  }
  void renamed_to(const std::string& target_base) {
    changes_.removed(base_);
    changes_.added(target_base);
    base_.clear();
  }

 private:
  int fd_;
  std::string directory_;
  std::string base_;
  own_changes& changes_;
};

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

// Gives the new file the old record's permission bits (new records keep 0666 & ~umask from
// the create) and owner, always with the owner write bit; refusals are ignored like any
// attribute change.
void copy_permissions(int fd, const std::optional<struct stat>& old) {
  struct stat now;
  if (::fstat(fd, &now) != 0) return;
  if (old && (old->st_uid != now.st_uid || old->st_gid != now.st_gid)) {
    (void)::fchown(fd, old->st_uid, old->st_gid);
  }
  const mode_t mode = ((old ? old->st_mode : now.st_mode) & 0777) | S_IWUSR;
  if ((now.st_mode & 07777) != mode) (void)::fchmod(fd, mode);
}

// Hidden alone, in every form a reader of this file system (statfs type `magic`, looked up when
// not known) may look at; refusals are ignored.
void set_hidden_attribute(int fd, std::optional<std::uint32_t> magic) {
  static constexpr char dosattrib[] = "0x2";  // with its NUL: 4 bytes
  (void)::fsetxattr(fd, "user.DOSATTRIB", dosattrib, sizeof dosattrib, 0);
  if (!magic) {
    struct statfs fs;
    if (::fstatfs(fd, &fs) != 0) return;
    magic = static_cast<std::uint32_t>(fs.f_type);
  }
  if (magic == fat_magic) {
    std::uint32_t attributes = ATTR_HIDDEN;
    (void)::ioctl(fd, FAT_IOCTL_SET_ATTRIBUTES, &attributes);
  } else if (magic == cifs_magic || magic == smb2_magic) {
    static constexpr unsigned char little_endian_hidden[4] = {0x02, 0, 0, 0};
    (void)::fsetxattr(fd, "user.cifs.dosattrib", little_endian_hidden, sizeof little_endian_hidden, 0);
  }
}

void sync_directory(const std::string& directory, const std::string& place, own_changes& changes) {
  const int fd = ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;  // a directory we may write but not read: the rename stands unsynced
  const int result = ::fsync(fd);
  const int err = errno;
  changes.settled(fd);
  ::close(fd);
  if (result != 0 && err != EINVAL && err != ENOTSUP) throw_errno(err, place);
}

std::uint64_t initial_seed() {
  std::uint64_t bits = 0;
  if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof bits)) return bits;
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return (static_cast<std::uint64_t>(now.tv_nsec) << 20) ^ (static_cast<std::uint64_t>(::getpid()) << 8);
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

std::string find_record_file(std::string_view name) { return locate(name).path; }

std::uint64_t record_directory_scans() noexcept { return directory_scans; }

std::unique_ptr<record_file_reader> record_file_reader::open(std::string_view name) {
  // Non-blocking, so that a pipe of that name cannot hang the open.
  static constexpr int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  std::string found(name);
  int fd = ::open(found.c_str(), flags);
  if (fd < 0) {
    // Only a name that does not exist as written is looked for ignoring case.
    located_file other = locate(name);
    if (other.path == found) return nullptr;
    found = std::move(other.path);
    fd = ::open(found.c_str(), flags);
    if (fd < 0) return nullptr;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<record_file_reader>(new record_file_reader(fd, std::move(found)));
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
  ssize_t got;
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

void replace_record_file(std::string_view name, std::string_view bytes) {
  const located_file target = locate(name);
  const split_name parts = split(target.path);
  std::optional<struct stat> old;
  if (target.status && S_ISREG(target.status->st_mode)) old = target.status;

  // Never wider than the old record, even for a moment or when the chmod below is refused.
  const mode_t create_mode = old ? (old->st_mode & 0777) | S_IWUSR : 0666;
  own_changes changes(parts.directory);
  std::optional<temporary_file> temp;
  for (int attempt = 0; !temp; ++attempt) {
    std::string base = temporary_file_name(parts.base);
    const std::string path = parts.directory + base;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, create_mode);
    if (fd >= 0) {
      temp.emplace(fd, parts.directory, std::move(base), changes);
    } else if (const int err = errno; err != EEXIST || attempt == 100) {
      throw_errno(err, "creating " + target.path, true);
    }
  }

  const std::string writing = "writing " + target.path;
  write_all(temp->fd(), bytes, writing);
  copy_permissions(temp->fd(), old);
  set_hidden_attribute(temp->fd(), changes.file_system());
  if (::fsync(temp->fd()) != 0) {
    const int err = errno;
    throw_errno(err, writing);
  }
  if (const int err = temp->close(); err != 0) throw_errno(err, "closing " + target.path);
  if (::rename(temp->path().c_str(), target.path.c_str()) != 0) {
    const int err = errno;
    throw_errno(err, "replacing " + target.path, true);
  }
  temp->renamed_to(parts.base);
  sync_directory(parts.directory, writing, changes);
}

}  // namespace quintavo
