// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/run_files.h"

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace quintavo::reliability {

// Makes and removes scratch directories for test runs, and reads, writes, lists and classifies the
// files in them. make_scratch_directory() uses TMPDIR, or /tmp when that is unset or empty, unless
// in_memory is asked for and /dev/shm can be written; the caller has to pass the result to
// remove_scratch() itself. Failing to make a directory or write a file throws, while a file or
// attribute that cannot be read gives nullopt.
fs::path make_scratch_directory(std::string_view tag, bool in_memory) {
  const char* tmp = std::getenv("TMPDIR");
  std::string base = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
  if (in_memory && ::access("/dev/shm", W_OK | X_OK) == 0) base = "/dev/shm";
  std::string pattern = base + "/quintavo-" + std::string(tag) + "-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr)
    throw std::runtime_error("mkdtemp failed for " + pattern);
  // An unprivileged editor must be able to reach the run directories inside.
  ::chmod(pattern.c_str(), 0755);
  return pattern;
}

void remove_scratch(const fs::path& path) {
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

void write_bytes(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::optional<std::string> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::set<std::string> entries(const fs::path& directory) {
  std::set<std::string> names;
  std::error_code ec;
  // Errors go to ec instead of being thrown: a directory that cannot be opened gives an empty set.
  for (auto it = fs::directory_iterator(directory, ec); !ec && it != fs::directory_iterator();
       it.increment(ec))
    names.insert(it->path().filename().string());
  return names;
}

std::optional<std::string> dos_attribute(const fs::path& path) {
  char value[64];
  // Reads the attribute of a symbolic link itself, not of its target; a value over 64 bytes fails
  // and gives nullopt.
  const ssize_t size = ::lgetxattr(path.c_str(), "user.DOSATTRIB", value, sizeof value);
  if (size < 0) return std::nullopt;
  return std::string(value, static_cast<std::size_t>(size));
}

bool looks_like_program_or_record(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  // Only the last extension counts, in any case: "a.b.exe" matches, "a.exe.txt" does not.
  std::string extension(name.substr(dot + 1));
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return extension == "EXE" || extension == "COM" || extension == "BAT" || extension == "QTV";
}

}  // namespace quintavo::reliability
