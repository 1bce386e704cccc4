// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/directory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <memory>

#include "platform/case_index.h"
#include "platform/dos_names.h"
#include "platform/failure.h"
#include "platform/io_error.h"
#include "platform/link_trust.h"
#include "platform/path_parts.h"
#include "platform/temp_file.h"
#include "platform/unique_fd.h"

namespace quintavo {

namespace {

bool is_dot_or_dot_dot(std::string_view name) { return name == "." || name == ".."; }

// For a name missing as written: the smallest directory of `directory_fd` whose name matches it
// ignoring case, so the choice does not depend on the directory's order.
std::optional<std::string> directory_ignoring_case(int directory_fd, std::string_view component) {
  if (is_dot_or_dot_dot(component)) return std::nullopt;
  const int fd = ::openat(directory_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  const unique_dir dir(::fdopendir(fd));
  if (!dir) {
    ::close(fd);
    return std::nullopt;
  }
  std::optional<std::string> match;
  struct stat st;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name(entry->d_name);
    if (is_dot_or_dot_dot(name) || !equal_ignoring_case(name, component)) continue;
    if ((!match || name < *match) && ::fstatat(fd, entry->d_name, &st, 0) == 0 &&
        S_ISDIR(st.st_mode))
      match = std::string(name);
  }
  return match;
}

// Enters the directory `path` leads to under the link rule; false for a missing path, with the
// working directory put back (`back`); throws io_error at `place`.
bool enter_directory(std::string_view path, std::string_view place, const unique_fd& back,
                     const name_fallback& fallback = {}) {
  const trusted_path end = enter_trusted(path, fallback);
  if (end.verdict == link_verdict::followed && end.error == 0) return true;
  (void)::fchdir(back.get());
  if (end.verdict != link_verdict::followed) {
    throw io_error(dos_error::path_not_found, std::string(place) + " (" + end.link + ": " +
                                                  std::string(link_verdict_words(end.verdict)) +
                                                  ")");
  }
  if (end.error == ENOENT || end.error == ENOTDIR) return false;
  throw_failure(end.error, place, {}, missing::path);
}

}  // namespace

std::string current_directory() {
  // Given a null buffer, getcwd allocates one of the needed size with malloc, hence free as the
  // deleter.
  std::unique_ptr<char, decltype(&std::free)> path(::getcwd(nullptr, 0), &std::free);
  if (!path) throw_last_failure("reading the current directory", {}, missing::path);
  return path.get();
}

std::optional<directory_stamp> current_directory_stamp() {
  struct stat st;
  if (::stat(".", &st) != 0) return std::nullopt;
  const auto ns = [](const timespec& t) {
    return static_cast<long long>(t.tv_sec) * 1'000'000'000LL + t.tv_nsec;
  };
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  constexpr long long second = 1'000'000'000LL;
  const long long latest = std::max(ns(st.st_mtim), ns(st.st_ctim));
  return directory_stamp{st.st_dev, st.st_ino, ns(st.st_mtim), ns(st.st_ctim),
                         ns(now) - latest > second};
}

bool entry_exists(std::string_view name) {
  struct stat st;
  return ::fstatat(AT_FDCWD, std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

void change_directory(std::string_view dos_path) {
  static constexpr std::string_view changing = "changing to directory ";
  const auto is_letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (dos_path.size() >= 2 && is_letter(dos_path[0]) && dos_path[1] == ':') {
    throw io_error(dos_error::invalid_drive,
                   "selecting drive " + std::string(dos_path.substr(0, 2)));
  }
  if (dos_path.empty()) throw io_error(dos_error::path_not_found, std::string(changing));

  std::string posix(dos_path);
  for (char& c : posix) {
    if (c == '\\') c = '/';
  }
  const std::string place = std::string(changing) + std::string(dos_path);
  // The walk moves the working directory itself; where it fails it is put back here.
  const unique_fd back(::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!back) throw_last_failure(changing, dos_path, missing::path);
  if (enter_directory(posix, place, back)) return;
  // A POSIX name may itself hold a backslash (a start directory handed back, say).
  if (posix != dos_path && enter_directory(dos_path, place, back)) return;
  if (enter_directory(posix, place, back, directory_ignoring_case)) return;
  throw io_error(dos_error::path_not_found, place);
}

bool search_takes(std::string_view pattern, std::string_view name) {
  if (is_dot_or_dot_dot(name)) return false;
  if (pattern == "*" || pattern == "*.*") return true;
  if (!pattern.starts_with("*.")) return equal_ignoring_case(name, pattern);
  // "*.TXT" takes "a.old.txt", whose last dot leaves "txt". A name without a dot has the empty
  // extension, so "*." takes "README".
  const std::size_t dot = name.rfind('.');
  const std::string_view extension = dot == std::string_view::npos ? "" : name.substr(dot + 1);
  return equal_ignoring_case(extension, pattern.substr(2));
}

directory_search::directory_search(std::string_view pattern, std::string_view directory,
                                   names spelling, index_feed feed)
    : pattern_(pattern), upper_case_(spelling == upper_case) {
  const std::string path(directory);
  dir_.reset(::opendir(path.c_str()));
  if (!dir_) {
    // Nothing is thrown: dir_ stays empty, so next() gives nullopt at once and failure() holds the
    // reason.
    failure_ = errno;
    return;
  }
  feeding_ = feed == feeds_index && case_index_feed::begin(::dirfd(dir_.get()));
  // The walk's first pass reads every name: the leftover temporary files are found there too.
  if (feed == feeds_index) leftover_temp_feed::begin(::dirfd(dir_.get()));
  feeding_leftovers_ = feed == feeds_index;
}

directory_search::~directory_search() {
  // Still set only when the search was dropped before its end, so the pass is reported as cut
  // short.
  if (feeding_) case_index_feed::end(false);
  if (feeding_leftovers_) leftover_temp_feed::end(false);
}

std::optional<std::string> directory_search::next() {
  while (dir_) {
    // readdir returns null both at the end and on failure; only an errno cleared beforehand tells
    // them apart.
    errno = 0;
    const dirent* entry = ::readdir(dir_.get());
    if (entry == nullptr) {
      // Taken before the reset, since closing the directory may change errno.
      failure_ = errno;
      dir_.reset();
      if (feeding_) case_index_feed::end(failure_ == 0);
      if (feeding_leftovers_) leftover_temp_feed::end(failure_ == 0);
      feeding_ = feeding_leftovers_ = false;
      break;
    }
    if (feeding_) case_index_feed::entry(entry->d_name, entry->d_type);
    if (feeding_leftovers_) leftover_temp_feed::entry(entry->d_name);
    if (search_takes(pattern_, entry->d_name))
      return upper_case_ ? ascii_upper(entry->d_name) : std::string(entry->d_name);
  }
  return std::nullopt;
}

}  // namespace quintavo
