// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/error_numbers.h"

#include <cerrno>
#include <initializer_list>
#include <iterator>

namespace quintavo {

namespace {

struct error_number {
  int number;
  std::string_view words;
  // Empty for a number that no errno gives, such as invalid_drive, which change_directory throws
  // itself.
  std::initializer_list<int> errnos;  // that become this number
};

// ENOENT is 2 here; a caller that names a path asks for 3.
constexpr error_number error_numbers[] = {
    {dos_error::file_not_found, "file not found", {ENOENT}},
    {dos_error::path_not_found, "path not found", {ENOTDIR, ENAMETOOLONG, ELOOP}},
    {dos_error::too_many_open_files, "too many open files", {EMFILE, ENFILE}},
    {dos_error::access_denied,
     "access denied",
     {EACCES, EPERM, EISDIR, EEXIST, ENOTEMPTY, ETXTBSY, EBUSY}},
    {dos_error::invalid_handle, "invalid handle", {EBADF}},
    {dos_error::not_enough_memory, "not enough memory", {ENOMEM}},
    {dos_error::invalid_drive, "invalid drive", {}},
    {dos_error::not_same_device, "not the same device", {EXDEV}},
    {dos_error::disk_write_error, "disk full", {ENOSPC, EDQUOT, EFBIG}},
    {dos_error::invalid_numeric_format, "the level line is not a number", {}},
    {dos_error::write_protected, "read-only file system", {EROFS}},
    {dos_error::drive_not_ready, "drive not ready", {ENXIO, ENODEV, ENOMEDIUM}},
    {dos_error::general_failure, "input/output failure", {}},
};

const error_number& row_of(int number) {
  for (const error_number& row : error_numbers) {
    if (row.number == number) return row;
  }
  // Relies on the general failure staying the last row; new rows go above it.
  return error_numbers[std::size(error_numbers) - 1];  // the general failure
}

}  // namespace

int dos_error_from_errno(int err, bool names_path) {
  // Must come before the scan, where ENOENT would give 2.
  if (err == ENOENT && names_path) return dos_error::path_not_found;
  // The first row holding the errno wins, so an errno belongs in one row only. ENOSPC gives 101;
  // EIO is in none and gives 162.
  for (const error_number& row : error_numbers) {
    for (int e : row.errnos) {
      if (e == err) return row.number;
    }
  }
  return dos_error::general_failure;
}

std::string_view error_words(int number) { return row_of(number).words; }

}  // namespace quintavo
