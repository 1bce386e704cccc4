// SPDX-License-Identifier: GPL-3.0-or-later
// A failed system call turned into the fatal io_error: the failed call's errno, at its place.
//
//   if (::fsync(fd) != 0) throw_last_failure("writing ", path);
//   if (const int err = temp.close(); err != 0) throw_failure(err, "closing ", path);
//
// The place is `doing` followed by `name`, built only after the errno is read: its allocations
// may change errno.
#pragma once

#include <string_view>

namespace quintavo {

// What ENOENT stands for at a place: a missing file (2), or a missing directory on the way (3).
enum class missing { file, path };

// Throws io_error for `err`, an errno value.
[[noreturn]] void throw_failure(int err, std::string_view doing, std::string_view name = {},
                                missing what = missing::file);

// Throws io_error for the errno the failed call has just left.
[[noreturn]] void throw_last_failure(std::string_view doing, std::string_view name = {},
                                     missing what = missing::file);

}  // namespace quintavo
