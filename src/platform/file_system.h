// SPDX-License-Identifier: GPL-3.0-or-later
// The kind of file system a record lies on, told by statfs's f_type, and what follows from it
// for hiding a record, replacing it and watching its directory.
#pragma once

#include <cstdint>
#include <string>

namespace quintavo {

class file_system_kind {
 public:
  file_system_kind() = default;  // unknown

  // The file system of `directory` (empty for the current one), or of an open descriptor; an
  // unknown kind when statfs fails.
  static file_system_kind of_directory(const std::string& directory);
  static file_system_kind of_descriptor(int fd);

  // FAT keeps the DOS attributes itself, set through its ioctl.
  bool fat() const noexcept;
  // An SMB share: the server keeps the DOS attributes (user.cifs.dosattrib), and decides what
  // ACL a new file gets, so a rename can change the record's.
  bool smb() const noexcept;
  // Other machines change it too: inotify there reports only the changes made through this
  // machine's mount.
  bool shared_with_other_machines() const noexcept;

 private:
  explicit file_system_kind(std::uint32_t magic) : magic_(magic) {}

  std::uint32_t magic_ = 0;  // statfs f_type; 0 when unknown
};

}  // namespace quintavo
