#include "platform/record_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "platform/case_index.h"
#include "platform/directory.h"
#include "platform/dos_names.h"
#include "platform/failure.h"
#include "platform/file_attributes.h"
#include "platform/file_system.h"
#include "platform/io_error.h"
#include "platform/path_parts.h"
#include "platform/signals.h"
#include "platform/temp_file.h"
#include "platform/unique_fd.h"

namespace quintavo {

namespace {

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
  const path_parts parts = split_path(name);
  const std::string upper = ascii_upper(parts.base);
  if (upper != parts.base) {
    located_file found{parts.directory + upper, std::nullopt};
    if ((found.status = lstat_of(found.path))) return found;
  }
  if (const std::optional<std::string> variant =
          smallest_case_variant(parts.directory, parts.base)) {
    located_file found{parts.directory + *variant, std::nullopt};
    if ((found.status = lstat_of(found.path))) return found;
    forget_case_variants();  // gone since the index learnt of it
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

// A failure is reported at `doing` `name`.
void sync_directory(const std::string& directory, std::string_view doing, std::string_view name) {
  const unique_fd fd(::open(directory_argument(directory), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return;  // a directory we may write but not read: the rename stands unsynced
  if (::fsync(fd.get()) != 0 && errno != EINVAL && errno != ENOTSUP)
    throw_last_failure(doing, name);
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
  const unique_fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd) return std::nullopt;
  return hidden_attribute(fd.get(), path);
}

bool hide_record_file(std::string_view name) {
  const std::string path = locate(name).path;
  const unique_fd fd(
      ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  set_hidden_attribute(fd.get(), file_system_kind::of_descriptor(fd.get()));
  return hidden_attribute(fd.get(), path) == true;
}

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

void sync_record_directory(std::string_view name) {
  const std::string directory = split_path(name).directory;
  std::string shown = directory;
  if (shown.empty()) {
    try {
      shown = current_directory();
    } catch (const io_error&) {
      shown = ".";
    }
  }
  sync_directory(directory, "syncing directory ", shown);
}

void replace_record_file(std::string_view name, std::string_view bytes, directory_sync sync) {
  const located_file target = locate(name);
  const path_parts parts = split_path(target.path);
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
  if (sync == directory_sync::after_rename)
    sync_directory(parts.directory, "writing ", target.path);
}

}  // namespace quintavo
