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
#include <optional>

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

// Closes the descriptor and removes the temporary file unless the rename took it.
class temporary_file {
 public:
  temporary_file(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~temporary_file() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  temporary_file(const temporary_file&) = delete;
  temporary_file& operator=(const temporary_file&) = delete;

  int fd() const noexcept { return fd_; }
  const std::string& path() const noexcept { return path_; }
  int close() {
    const int result = ::close(fd_);
    fd_ = -1;
    // Linux has released the descriptor even when close reports EINTR
    return result == 0 || errno == EINTR ? 0 : errno;
  }
  void renamed() noexcept { path_.clear(); }

 private:
  int fd_;
  std::string path_;
};

void write_all(int fd, std::string_view bytes, const std::string& place) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) throw_errno(errno, place);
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

// Hidden alone, in every form a reader of this file system may look at; refusals are ignored.
void set_hidden_attribute(int fd) {
  static constexpr char dosattrib[] = "0x2";  // with its NUL: 4 bytes
  (void)::fsetxattr(fd, "user.DOSATTRIB", dosattrib, sizeof dosattrib, 0);
  struct statfs fs;
  if (::fstatfs(fd, &fs) != 0) return;
  const auto magic = static_cast<std::uint32_t>(fs.f_type);
  if (magic == fat_magic) {
    std::uint32_t attributes = ATTR_HIDDEN;
    (void)::ioctl(fd, FAT_IOCTL_SET_ATTRIBUTES, &attributes);
  } else if (magic == cifs_magic || magic == smb2_magic) {
    static constexpr unsigned char little_endian_hidden[4] = {0x02, 0, 0, 0};
    (void)::fsetxattr(fd, "user.cifs.dosattrib", little_endian_hidden, sizeof little_endian_hidden, 0);
  }
}

void sync_directory(const std::string& directory, const std::string& place) {
  const int fd = ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;  // a directory we may write but not read: the rename stands unsynced
  const int result = ::fsync(fd);
  const int err = errno;
  ::close(fd);
  if (result != 0 && err != EINVAL && err != ENOTSUP) throw_errno(err, place);
}

std::uint64_t random_bits() {
  std::uint64_t bits = 0;
  if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof bits)) return bits;
  static std::uint64_t counter = 0;
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return (static_cast<std::uint64_t>(now.tv_nsec) << 20) ^ (static_cast<std::uint64_t>(::getpid()) << 8) ^
         ++counter * 0x9E3779B97F4A7C15u;
}

}  // namespace

std::string find_record_file(std::string_view name) {
  const std::string exact(name);
  struct stat st;
  if (::lstat(exact.c_str(), &st) == 0) return exact;
  const split_name parts = split(name);
  DIR* dir = ::opendir(parts.directory.empty() ? "." : parts.directory.c_str());
  if (dir == nullptr) return exact;
  std::optional<std::string> match;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view entry_name(entry->d_name);
    if (equal_ignoring_case(entry_name, parts.base) && (!match || entry_name < *match)) {
      match = std::string(entry_name);
    }
  }
  ::closedir(dir);
  return match ? parts.directory + *match : exact;
}

std::unique_ptr<record_file_reader> record_file_reader::open(std::string_view name) {
  std::string found = find_record_file(name);
  // Non-blocking, so that a pipe of that name cannot hang the open.
  const int fd = ::open(found.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return nullptr;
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
  std::string name = "." + std::string(base.substr(0, room)) + std::string(marker);
  std::uint64_t bits = random_bits();
  for (std::size_t i = 0; i < random_length; ++i) {
    name += letters[bits % (sizeof letters - 1)];
    bits /= sizeof letters - 1;
  }
  return name;
}

void replace_record_file(std::string_view name, std::string_view bytes) {
  const std::string target = find_record_file(name);
  const split_name parts = split(target);
  std::optional<struct stat> old;
  if (struct stat st; ::lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) old = st;

  std::optional<temporary_file> temp;
  for (int attempt = 0; !temp; ++attempt) {
    std::string path = parts.directory + temporary_file_name(parts.base);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, 0666);
    if (fd >= 0) {
      temp.emplace(fd, std::move(path));
    } else if (errno != EEXIST || attempt == 100) {
      throw_errno(errno, "creating " + target, true);
    }
  }

  const std::string writing = "writing " + target;
  write_all(temp->fd(), bytes, writing);
  copy_permissions(temp->fd(), old);
  set_hidden_attribute(temp->fd());
  if (::fsync(temp->fd()) != 0) throw_errno(errno, writing);
  if (const int err = temp->close(); err != 0) throw_errno(err, "closing " + target);
  if (::rename(temp->path().c_str(), target.c_str()) != 0) throw_errno(errno, "replacing " + target, true);
  temp->renamed();
  sync_directory(parts.directory, writing);
}

}  // namespace quintavo
