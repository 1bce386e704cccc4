// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/record_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "platform/case_index.h"
#include "platform/directory.h"
#include "platform/dos_names.h"
#include "platform/failure.h"
#include "platform/file_attributes.h"
#include "platform/file_system.h"
#include "platform/io_error.h"
#include "platform/path_parts.h"
#include "platform/record_entry.h"
#include "platform/record_locate.h"
#include "platform/unique_fd.h"

namespace quintavo {

namespace {

std::optional<struct stat> lstat_of(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return st;
}

}  // namespace

located_file locate(std::string_view name, locate_for use) {
  if (name.find('/') == std::string_view::npos) {
    indexed_name in = look_up_in_walk_index(name);
    if (in.answer == indexed_name::state::absent) return {std::string(name), std::nullopt};
    if (in.answer == indexed_name::state::found) {
      struct stat st {};
      if (use == locate_for::reading && in.type == DT_REG) {
        st.st_mode = S_IFREG;
        return {std::move(in.name), st, in.directory_fd, in.several_spellings};
      }
      if (::fstatat(in.directory_fd, in.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        return {std::move(in.name), st, in.directory_fd, in.several_spellings};
      forget_case_variants();  // gone since the index learnt of it
    }
  }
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

void sync_directory(const std::string& directory, std::string_view doing, std::string_view name) {
  const unique_fd fd(::open(directory_argument(directory), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return;  // a directory we may write but not read: the rename stands unsynced
  if (::fsync(fd.get()) != 0 && errno != EINVAL && errno != ENOTSUP)
    throw_last_failure(doing, name);
}

std::string find_record_file(std::string_view name) { return locate(name).path; }

bool record_file_has_case_twins(std::string_view found) {
  if (found.find('/') == std::string_view::npos) {
    const indexed_name in = look_up_in_walk_index(found);
    if (in.answer == indexed_name::state::found && in.name == found) return in.several_spellings;
    if (in.answer == indexed_name::state::absent) return false;
  }
  const path_parts parts = split_path(found);
  return other_case_spelling(parts.directory, parts.base);
}

record_entry record_entry_kind(std::string_view name) {
  const located_file found = locate(name);
  if (!found.status) return record_entry::missing;
  return follow_record_entry(found.at, found.path.c_str(), *found.status).kind;
}

namespace {

// The regular file itself under `path`, never a link, device or pipe: the entry's type checked
// before the open and again on the descriptor. An empty descriptor otherwise.
unique_fd open_regular_entry(const std::string& path) {
  struct stat st {};
  if (::fstatat(AT_FDCWD, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
    return unique_fd();
  unique_fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
  if (fd && (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))) return unique_fd();
  return fd;
}

}  // namespace

std::optional<bool> record_file_hidden(std::string_view name) {
  const std::string path = locate(name).path;
  const unique_fd fd = open_regular_entry(path);
  if (!fd) return std::nullopt;
  return hidden_attribute(fd.get(), path);
}

file_identity::file_identity(const struct stat& st)
    : device(st.st_dev),
      inode(st.st_ino),
      size(static_cast<std::uint64_t>(st.st_size)),
      modified_seconds(st.st_mtim.tv_sec),
      modified_nanoseconds(st.st_mtim.tv_nsec),
      changed_seconds(st.st_ctim.tv_sec),
      changed_nanoseconds(st.st_ctim.tv_nsec) {}

bool hide_record_file(std::string_view name) {
  const std::string path = locate(name).path;
  const unique_fd fd = open_regular_entry(path);
  if (!fd) return false;
  set_hidden_attribute(fd.get(), file_system_kind::of_descriptor(fd.get()));
  return hidden_attribute(fd.get(), path) == true;
}

bool record_file_can_be_hidden(std::string_view name) {
  const std::string path = locate(name).path;
  const unique_fd fd = open_regular_entry(path);
  return fd && hidden_attribute_settable(fd.get(), path, file_system_kind::of_descriptor(fd.get()));
}

namespace {

// Non-blocking, so that a pipe put there meanwhile cannot hang the open; never a controlling
// terminal.
constexpr int read_flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

// An opening without a file, its members set one by one: a braced one would be zeroed whole
// first, the reader's buffer too.
record_file_reader::opening not_opened(record_entry kind, int number, std::string place,
                                       std::string name) {
  record_file_reader::opening none;
  none.kind = kind;
  none.error = number;
  none.place = std::move(place);
  none.name = std::move(name);
  return none;
}

record_file_reader::opening missing_entry(std::string name) {
  return not_opened(record_entry::missing, 0, {}, std::move(name));
}

record_file_reader::opening refused(std::string name, record_entry kind) {
  std::string place = "opening " + name + " (" + std::string(record_entry_words(kind));
  place += link_not_followed(kind) ? ")" : ", not a regular file)";
  return not_opened(kind, dos_error::access_denied, std::move(place), std::move(name));
}

record_file_reader::opening failed(record_entry kind, int number, std::string_view place_suffix,
                                   std::string name) {
  std::string place = "opening " + name;
  place += place_suffix;
  return not_opened(kind, number, std::move(place), std::move(name));
}

}  // namespace

record_file_reader::opening record_file_reader::open(std::string_view name, lock_wait wait) {
  // A second look only when the entry changed between its check and its open.
  for (int attempt = 0;; ++attempt) {
    located_file found = locate(name, locate_for::reading);
    if (!found.status) return missing_entry(std::move(found.path));
    followed_entry entry = follow_record_entry(found.at, found.path.c_str(), *found.status);
    const record_entry kind = entry.kind;
    if (kind == record_entry::broken_link)
      return failed(kind, dos_error::file_not_found, {}, std::move(found.path));
    if (kind != record_entry::regular_file) return refused(std::move(found.path), kind);
    errno = ELOOP;
    unique_fd fd = S_ISLNK(found.status->st_mode)
                       ? open_link_end(entry, read_flags)
                       : unique_fd(::openat(found.at, found.path.c_str(), read_flags | O_NOFOLLOW));
    const int err = errno;
    if (!fd && (err == ELOOP || err == ENOENT || err == ENXIO) && attempt == 0) {
      // The spelling found is gone (written again in another case, say): the index looks again.
      if (err == ENOENT) forget_case_variants();
      continue;
    }
    if (!fd && err == ENOENT) return missing_entry(std::move(found.path));
    if (!fd && (err == ELOOP || err == ENXIO))
      return failed(kind, dos_error::access_denied, " (changed while it was opened)",
                    std::move(found.path));
    if (!fd) return failed(kind, dos_error_from_errno(err), {}, std::move(found.path));
    struct stat st;
    if (::fstat(fd.get(), &st) != 0)
      return failed(kind, dos_error_from_errno(errno), {}, std::move(found.path));
    if (!S_ISREG(st.st_mode))
      return refused(std::move(found.path), record_entry_of_mode(st.st_mode));
    opening opened;
    opened.file.emplace(record_file_reader(std::move(fd), found.path, st));
    opened.file->through_link_ = S_ISLNK(found.status->st_mode);
    opened.file->case_twins_ = found.case_twins;
    if (opened.file->through_link_) {
      opened.status = found.status;
      opened.through.emplace(std::move(entry));
    } else {
      opened.status = st;  // the entry opened without following: its own status
    }
    opened.kind = kind;
    opened.name = std::move(found.path);
    opened.busy = !opened.file->lock_to_read(wait);
    return opened;
  }
}

record_file_reader::~record_file_reader() = default;

record_file_reader::record_file_reader(record_file_reader&& other) noexcept
    : byte_source(other),
      fd_(std::move(other.fd_)),
      name_(std::move(other.name_)),
      identity_(other.identity_),
      through_link_(other.through_link_),
      case_twins_(other.case_twins_),
      read_(other.read_) {
  std::memcpy(buffer_, other.buffer_, read_);
  if (pos_ != nullptr) {
    pos_ = buffer_ + (other.pos_ - other.buffer_);
    end_ = buffer_ + (other.end_ - other.buffer_);
  }
}

int record_file_reader::close() { return fd_.close(); }

std::optional<bool> record_file_reader::hidden() const {
  if (through_link_) return std::nullopt;
  // The records of a run lie on one device, mostly: its kind is asked once, not for each.
  static std::optional<std::pair<std::uint64_t, file_system_kind>> known;
  if (!known || known->first != identity_.device)
    known.emplace(identity_.device, file_system_kind::of_descriptor(fd_.get()));
  return hidden_attribute(fd_.get(), name_, known->second);
}

// The shared lock meets an in-place writer's exclusive one on the file itself: a reader waits
// only for a rewrite of this very record. The identity is taken again once a wait ended.
bool record_file_reader::lock_to_read(lock_wait wait) {
  if (::flock(fd_.get(), LOCK_SH | LOCK_NB) == 0 || errno != EWOULDBLOCK) return true;
  if (lock_bounded(fd_.get(), lock_mode::shared, lock_target::record, wait) == lock_state::busy)
    return false;
  struct stat st;
  if (::fstat(fd_.get(), &st) == 0) identity_ = file_identity(st);
  return true;
}

void record_file_reader::refill() {
  // A file that says it is empty (as /proc's do) is read to its end or the bound.
  if (!fd_ || read_ >= record_read_bound || (identity_.size != 0 && read_ >= identity_.size))
    return;
  ssize_t got = 0;
  do {
    got = ::read(fd_.get(), buffer_ + read_, record_read_bound - read_);
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    error_ = errno;
    return;
  }
  pos_ = buffer_ + read_;
  read_ += static_cast<std::size_t>(got);
  end_ = buffer_ + read_;
}

}  // namespace quintavo
