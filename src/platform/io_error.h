// The fatal input/output error: a DOS error number and the place it happened.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "text/locale_encoding.h"
#include "text/visible.h"

namespace quintavo {

// DOS error numbers the editor reports.
namespace dos_error {
inline constexpr int file_not_found = 2;
inline constexpr int path_not_found = 3;
inline constexpr int too_many_open_files = 4;
inline constexpr int access_denied = 5;
inline constexpr int invalid_drive = 15;
inline constexpr int disk_write_error = 101;  // fewer bytes written than asked: disk full
inline constexpr int invalid_numeric_format = 106;
inline constexpr int write_protected = 150;
inline constexpr int drive_not_ready = 152;
inline constexpr int general_failure = 162;
}  // namespace dos_error

class io_error : public std::runtime_error {
 public:
  io_error(int number, std::string place);
  int number() const noexcept { return number_; }
  const std::string& place() const noexcept { return place_; }

 private:
  int number_;
  std::string place_;
};

// errno -> DOS error number; `names_path` picks 3 over 2 for ENOENT.
int dos_error_from_errno(int err, bool names_path = false);

// Throws io_error for `err` (an errno value) at `place`.
[[noreturn]] void throw_errno(int err, std::string place, bool names_path = false);

// "Runtime error NNN at PLACE.\r\n" with control characters in PLACE made visible; UTF-8 in
// PLACE stays only when the locale's character set (LC_CTYPE) is UTF-8.
std::string runtime_error_line(int number, std::string_view place);

}  // namespace quintavo
