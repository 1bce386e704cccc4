// SPDX-License-Identifier: GPL-3.0-or-later
// DOS error numbers: one table holds each number the program reports, its words and the errno
// values that become it.
#pragma once

#include <string_view>

namespace quintavo {

namespace dos_error {
inline constexpr int file_not_found = 2;
inline constexpr int path_not_found = 3;
inline constexpr int too_many_open_files = 4;
inline constexpr int access_denied = 5;
inline constexpr int invalid_handle = 6;
inline constexpr int not_enough_memory = 8;
inline constexpr int invalid_drive = 15;
inline constexpr int not_same_device = 17;
inline constexpr int disk_write_error = 101;  // fewer bytes written than asked: disk full
inline constexpr int invalid_numeric_format = 106;
inline constexpr int write_protected = 150;
inline constexpr int drive_not_ready = 152;
inline constexpr int general_failure = 162;
}  // namespace dos_error

// errno -> DOS error number; `names_path` picks 3 over 2 for ENOENT. An errno the table does
// not hold is 162.
int dos_error_from_errno(int err, bool names_path = false);

// The number in words: "disk full", "access denied", ...; a number the table does not hold has
// the words of 162.
std::string_view error_words(int number);

}  // namespace quintavo
