// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/failure.h"

#include <cerrno>
#include <string>

#include "platform/io_error.h"

namespace quintavo {

void throw_failure(int err, std::string_view doing, std::string_view name, missing what) {
  std::string place;
  place.reserve(doing.size() + name.size());
  place.append(doing).append(name);
  throw io_error(dos_error_from_errno(err, what == missing::path), std::move(place));
}

void throw_last_failure(std::string_view doing, std::string_view name, missing what) {
  const int err = errno;
  throw_failure(err, doing, name, what);
}

}  // namespace quintavo
