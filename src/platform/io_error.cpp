#include "platform/io_error.h"

#include <cerrno>
#include <cstdio>

namespace quintavo {

namespace {

std::string describe(int number, std::string_view place) {
  std::string line = runtime_error_line(number, place);
  line.resize(line.size() - 3);  // without ".\r\n"
  return line;
}

}  // namespace

io_error::io_error(int number, std::string place)
    : std::runtime_error(describe(number, place)), number_(number), place_(std::move(place)) {}

int dos_error_from_errno(int err, bool names_path) {
  switch (err) {
    case ENOENT: return names_path ? dos_error::path_not_found : dos_error::file_not_found;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return dos_error::path_not_found;
    case EMFILE:
    case ENFILE: return dos_error::too_many_open_files;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EEXIST:
    case ENOTEMPTY:
    case ETXTBSY:
    case EBUSY: return dos_error::access_denied;
    case EBADF: return 6;   // invalid handle
    case ENOMEM: return 8;  // insufficient memory
    case EXDEV: return 17;  // not the same device
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return dos_error::disk_write_error;
    case EROFS: return dos_error::write_protected;
    case ENXIO:
    case ENODEV:
    case ENOMEDIUM: return dos_error::drive_not_ready;
    default: return dos_error::general_failure;
  }
}

void throw_errno(int err, std::string place, bool names_path) {
  throw io_error(dos_error_from_errno(err, names_path), std::move(place));
}

std::string runtime_error_line(int number, std::string_view place) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%03d", number);
  return "Runtime error " + std::string(digits) + " at " + make_visible(place, locale_is_utf8()) +
         ".\r\n";
}

}  // namespace quintavo
