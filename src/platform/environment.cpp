// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/environment.h"

#include <unistd.h>

#include "platform/dos_names.h"

// POSIX asks for this declaration; glibc makes one only under _GNU_SOURCE.
extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace quintavo {

std::string lookup_environment(std::string_view name) {
  const std::string key = ascii_upper(name) + "=";
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    if (text.starts_with(key)) return std::string(text.substr(key.size(), 255));
  }
  return {};
}

}  // namespace quintavo
