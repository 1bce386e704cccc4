// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/file_system.h"

#include <sys/statfs.h>

#include "platform/path_parts.h"

namespace quintavo {

namespace {

// Asks the kernel which file system a directory or open descriptor lies on, keeps the answer as
// one 32-bit number, and settles the three questions by comparing that number with constants,
// without another system call.
constexpr std::uint32_t fat_magic = 0x4d44;
constexpr std::uint32_t cifs_magic = 0xFF534D42;
constexpr std::uint32_t smb2_magic = 0xFE534D42;

}  // namespace

file_system_kind file_system_kind::of_directory(const std::string& directory) {
  struct statfs fs;
  if (::statfs(directory_argument(directory), &fs) != 0) return file_system_kind(0);
  // The cast gives an unsigned 32-bit value, so 0xFF534D42 matches cifs_magic even where f_type is
  // signed and holds it as a negative number.
  return file_system_kind(static_cast<std::uint32_t>(fs.f_type));
}

file_system_kind file_system_kind::of_descriptor(int fd) {
  struct statfs fs;
  if (::fstatfs(fd, &fs) != 0) return file_system_kind(0);
  return file_system_kind(static_cast<std::uint32_t>(fs.f_type));
}

bool file_system_kind::fat() const noexcept { return magic_ == fat_magic; }

bool file_system_kind::smb() const noexcept { return magic_ == cifs_magic || magic_ == smb2_magic; }

bool file_system_kind::shared_with_other_machines() const noexcept {
  switch (magic_) {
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
    // The 0 of a failed statfs ends here too, so an unknown kind counts as not shared.
    default: return false;
  }
}

}  // namespace quintavo
