// SPDX-License-Identifier: GPL-3.0-or-later
// A path as the directory that holds it and its last name, as the system calls take them.
#pragma once

#include <string>
#include <string_view>

namespace quintavo {

struct path_parts {
  std::string directory;  // empty, or ending in '/'
  std::string base;
};

inline path_parts split_path(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {"", std::string(path)};
  return {std::string(path.substr(0, slash + 1)), std::string(path.substr(slash + 1))};
}

// A directory for a system call: "." for the empty one, the current directory.
inline const char* directory_argument(const std::string& directory) {
  return directory.empty() ? "." : directory.c_str();
}

}  // namespace quintavo
