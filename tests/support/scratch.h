// SPDX-License-Identifier: GPL-3.0-or-later
// Test helpers: a scratch directory removed afterwards, and the working directory put back.
#pragma once

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quintavo::testing {

// Owns one directory from construction to destruction. Copying is deleted because two owners would
// both remove the same tree.
class scratch_dir {
 public:
  scratch_dir() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/quintavo-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~scratch_dir() {
    std::error_code ec;
    // Tests take permissions away; give them back so that everything can be removed.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      // The mode is set before the increment that descends into the directory, so one left without
      // permissions can still be entered. Symbolic links are passed over, since chmod would change
      // their target.
      if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0700);
    }
    ::chmod(path_.c_str(), 0700);
    std::filesystem::remove_all(path_, ec);
  }
  scratch_dir(const scratch_dir&) = delete;
  scratch_dir& operator=(const scratch_dir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

// Remembers the working directory at construction and returns to it at destruction. Declared after
// a scratch_dir it is destroyed first, so the process has left that directory before it is
// removed.
class working_directory_guard {
 public:
  working_directory_guard() : saved_(std::filesystem::current_path().string()) {}
  ~working_directory_guard() { (void)::chdir(saved_.c_str()); }
  working_directory_guard(const working_directory_guard&) = delete;
  working_directory_guard& operator=(const working_directory_guard&) = delete;
  const std::string& saved() const { return saved_; }

 private:
  std::string saved_;
};

inline void write_file(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A failed open is caught here too, since writing to a stream that never opened leaves it in the
  // failed state.
  if (!out) throw std::runtime_error("cannot write " + path);
}

// Gives a file the hidden mark a save gives a record (user.DOSATTRIB "0x2"), where the file
// system keeps it: a fixture's record then reads as one the editor saved. Whether it kept it.
inline bool mark_hidden(const std::string& path) {
  return ::setxattr(path.c_str(), "user.DOSATTRIB", "0x2", 4, 0) == 0;
}

// A record as a save leaves it: its bytes, hidden.
inline void write_record(const std::string& path, std::string_view bytes) {
  write_file(path, bytes);
  (void)mark_hidden(path);
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // Throwing keeps a missing file from being taken for an empty one.
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::set<std::string> entries(const std::string& directory) {
  std::set<std::string> names;
  // This iterator throws when the directory cannot be opened, so a wrong path does not pass for an
  // empty directory.
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// Bytes written so that a failing case shows what it read: "31 30 0D 0A".
inline std::string hex_bytes(std::string_view bytes) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  // Taking each byte as unsigned keeps both table indexes within 0 to 15: 0x9C gives '9' and 'C',
  // where a signed char would shift to a negative index.
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += hex[c >> 4];
    out += hex[c & 0xF];
  }
  return out;
}

// The effective user counts, as that is the one permission checks go by; root passes most of them
// whatever the mode bits say.
inline bool running_as_root() { return ::geteuid() == 0; }

}  // namespace quintavo::testing
