// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/save_way.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/held_directory.h"
#include "platform/path_parts.h"
#include "platform/record_file.h"

namespace quintavo {

namespace {

// The effective user, once a batch where one holds the run directory.
uid_t caller() {
  const held_directory* held = held_directory::current();
  return held != nullptr ? held->caller() : ::geteuid();
}

bool is_root() { return caller() == 0; }

bool in_my_groups(gid_t group) {
  if (group == ::getegid()) return true;
  const int count = ::getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  const int got = ::getgroups(count, groups.data());
  return got > 0 && std::find(groups.begin(), groups.begin() + got, group) != groups.begin() + got;
}

// Whether this caller may make and remove entries in `directory`: EACCES and EPERM (an
// immutable directory) say no; what else a test meets (a read-only mount) is the save's to say.
bool may_write_directory(const std::string& directory) {
  if (const held_directory* held = held_directory::current(); held && directory.empty())
    return held->may_write();
  return ::faccessat(AT_FDCWD, directory_argument(directory), W_OK | X_OK, AT_EACCESS) == 0 ||
         (errno != EACCES && errno != EPERM);
}

// Whether this caller may not open `path` for `mode`: EACCES and EPERM say no.
bool closed_for(const std::string& path, int mode) {
  return ::faccessat(AT_FDCWD, path.c_str(), mode, AT_EACCESS) != 0 &&
         (errno == EACCES || errno == EPERM);
}

// Whether a new file of ours can be given the record's owner and group, and a rename over it is
// allowed by a sticky directory (the record or the directory ours, or we are root). The
// directory is looked at only for a group this caller is not in, which it may give a new file.
bool may_rename_over(const struct stat& old, const std::string& directory) {
  if (is_root()) return true;
  if (old.st_uid != caller()) return false;
  if (in_my_groups(old.st_gid)) return true;
  struct stat st;
  return ::stat(directory_argument(directory), &st) == 0 && (st.st_mode & S_ISGID) != 0 &&
         st.st_gid == old.st_gid;
}

}  // namespace

save_way choose_save_way(const std::optional<struct stat>& old, file_system_kind kind,
                         const std::string& directory, directory_test test) {
  if (!old) return save_way::create;
  if (old->st_nlink > 1 || kind.smb() || !may_rename_over(*old, directory))
    return save_way::in_place;
  if (test == directory_test::up_front && !may_write_directory(directory))
    return save_way::in_place;
  return save_way::rename;
}

bool owner_can_read_once_saved(const struct stat& st) {
  return (st.st_mode & S_IRUSR) != 0 || is_root() || st.st_uid == caller();
}

old_bytes_kept old_bytes_in_place(const std::string& path, const struct stat& st) {
  if (closed_for(path, R_OK)) return old_bytes_kept::unreadable;
  if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > record_read_bound)
    return old_bytes_kept::beyond_bound;
  return old_bytes_kept::kept;
}

std::string save_way_refusal(save_way way, const std::string& path,
                             const std::optional<struct stat>& old, const std::string& directory) {
  switch (way) {
    case save_way::create:
      if (!may_write_directory(directory))
        return "cannot be created: the directory is not writable for you";
      break;
    case save_way::rename: break;
    case save_way::in_place:
      if (closed_for(path, W_OK)) return "cannot be rewritten in place: not writable for you";
      if (!owner_can_read_once_saved(*old)) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(old->st_mode & 07777));
        return std::string("its owner could not read it once saved: mode ") + mode +
               ", which only its owner may change";
      }
      break;
  }
  return "";
}

}  // namespace quintavo
