// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/file_attributes.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/msdos_fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

namespace quintavo {

namespace {

// The DOS attributes as an SMB server keeps them in a file's extended attributes, and as the
// SMB client shows a server's.
constexpr char samba_attribute[] = "user.DOSATTRIB";
constexpr char cifs_attribute[] = "user.cifs.dosattrib";

// The attributes this program sets itself; whatever the old record held there is replaced.
bool set_by_us(std::string_view name) { return name == samba_attribute || name == cifs_attribute; }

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

// The attribute read into `buffer`, and its size (only its size when `size` is 0), as getxattr
// gives them: from the descriptor when there is one, else from the entry under `path` itself.
ssize_t read_attribute(const std::string& path, int fd, const char* name, void* buffer,
                       std::size_t size) {
  return fd >= 0 ? ::fgetxattr(fd, name, buffer, size)
                 : ::lgetxattr(path.c_str(), name, buffer, size);
}

std::optional<std::string> attribute_value(const std::string& path, int fd,
                                           const std::string& name) {
  std::string value(256, '\0');
  for (;;) {
    const ssize_t got = read_attribute(path, fd, name.c_str(), value.data(), value.size());
    if (got >= 0) {
      value.resize(static_cast<std::size_t>(got));
      return value;
    }
    if (errno != ERANGE) return std::nullopt;
    const ssize_t needed = read_attribute(path, fd, name.c_str(), nullptr, 0);
    if (needed < 0) return std::nullopt;
    value.resize(static_cast<std::size_t>(needed) + 256);
  }
}

}  // namespace

bool carry_over_attributes(int fd, const std::string& old_path, const struct stat& old) {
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
  const mode_t mode = saved_mode(old.st_mode & 0777);
  if (changed && ::fstat(fd, &now) != 0) return false;
  return (now.st_mode & 07777) == mode || ::fchmod(fd, mode) == 0;
}

void set_new_record_permissions(int fd) {
  struct stat now;
  if (::fstat(fd, &now) == 0 && saved_mode(now.st_mode) != now.st_mode)
    (void)::fchmod(fd, saved_mode(now.st_mode & 0777));
}

void set_hidden_attribute(int fd, file_system_kind kind) {
  static constexpr char dosattrib[] = "0x2";  // with its NUL: 4 bytes
  (void)::fsetxattr(fd, samba_attribute, dosattrib, sizeof dosattrib, 0);
  if (kind.fat()) {
    std::uint32_t attributes = ATTR_HIDDEN;
    (void)::ioctl(fd, FAT_IOCTL_SET_ATTRIBUTES, &attributes);
  } else if (kind.smb()) {
    static constexpr unsigned char little_endian_hidden[4] = {0x02, 0, 0, 0};
    (void)::fsetxattr(fd, cifs_attribute, little_endian_hidden, sizeof little_endian_hidden, 0);
  }
}

bool immutable_or_append_only(int fd) {
  int flags = 0;
  return ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
         (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0;
}

bool hidden_attribute_settable(int fd, const std::string& path, file_system_kind kind) {
  struct statvfs mounted {};
  if (::fstatvfs(fd, &mounted) == 0 && (mounted.f_flag & ST_RDONLY) != 0) return false;
  if (immutable_or_append_only(fd)) return false;
  if (kind.fat()) {
    struct stat st {};
    std::uint32_t attributes = 0;
    if (::fstat(fd, &st) != 0 || ::ioctl(fd, FAT_IOCTL_GET_ATTRIBUTES, &attributes) != 0)
      return false;
    const uid_t user = ::geteuid();
    return user == 0 || (st.st_uid == user && (attributes & ATTR_SYS) == 0);
  }
  return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
}

std::optional<bool> hidden_attribute(int fd, const std::string& path) {
  return hidden_attribute(fd, path, file_system_kind::of_descriptor(fd));
}

std::optional<bool> hidden_attribute(int fd, const std::string& path, file_system_kind kind) {
  if (kind.fat()) {
    std::uint32_t attributes = 0;
    if (::ioctl(fd, FAT_IOCTL_GET_ATTRIBUTES, &attributes) != 0) return std::nullopt;
    return (attributes & ATTR_HIDDEN) != 0;
  }
  if (kind.smb()) {
    const std::optional<std::string> value = attribute_value(path, fd, cifs_attribute);
    if (!value || value->empty()) return std::nullopt;
    return (static_cast<unsigned char>(value->front()) & ATTR_HIDDEN) != 0;
  }
  // Read into a buffer on the stack first: a record is read for every program of a list.
  char first_try[256];
  std::optional<std::string> longer;
  const ssize_t got = read_attribute(path, fd, samba_attribute, first_try, sizeof first_try);
  if (got < 0 && errno == ENODATA) return false;
  if (got < 0 && (errno != ERANGE || !(longer = attribute_value(path, fd, samba_attribute)))) {
    if (errno == ENODATA) return false;
    return std::nullopt;
  }
  const std::string_view value = longer
                                     ? std::string_view(*longer)
                                     : std::string_view(first_try, static_cast<std::size_t>(got));
  // "0x2" and a NUL as written here; file servers write the same text before a binary tail.
  if (!value.starts_with("0x") && !value.starts_with("0X")) return std::nullopt;
  unsigned long attributes = 0;
  std::size_t digits = 0;
  for (std::size_t i = 2; i < value.size() && digits < 8; ++i, ++digits) {
    const char c = value[i];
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

}  // namespace quintavo
