#include "platform/directory.h"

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
#include "platform/path_parts.h"
#include "platform/temp_file.h"
#include "platform/unique_fd.h"

namespace quintavo {

namespace {

bool is_dot_or_dot_dot(std::string_view name) { return name == "." || name == ".."; }

std::string join(const std::string& directory, std::string_view name) {
  if (directory.empty()) return std::string(name);
  if (directory.back() == '/') return directory + std::string(name);
  return directory + "/" + std::string(name);
}

bool is_directory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The path with each component that does not exist as written replaced by a directory whose
// name matches it ignoring case (the smallest such name, so the choice does not depend on
// the directory's order); nullopt when some component has no match.
std::optional<std::string> resolve_ignoring_case(std::string_view path) {
  std::string current = path.starts_with('/') ? "/" : "";
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view component = path.substr(start, end - start);
    start = end + 1;
    if (component.empty()) continue;
    std::string candidate = join(current, component);
    if (is_dot_or_dot_dot(component) || is_directory(candidate)) {
      current = std::move(candidate);
      continue;
    }
    const unique_dir dir(::opendir(directory_argument(current)));
    if (!dir) return std::nullopt;
    std::optional<std::string> match;
    while (const dirent* entry = ::readdir(dir.get())) {
      const std::string_view name(entry->d_name);
      if (is_dot_or_dot_dot(name) || !equal_ignoring_case(name, component)) continue;
      if ((!match || name < *match) && is_directory(join(current, name))) match = std::string(name);
    }
    if (!match) return std::nullopt;
    current = join(current, *match);
  }
  return current.empty() ? std::string(".") : current;
}

}  // namespace

std::string current_directory() {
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
  if (::chdir(posix.c_str()) == 0) return;
  const int err = errno;
  if (err != ENOENT && err != ENOTDIR) throw_failure(err, changing, dos_path, missing::path);
  // A POSIX name may itself hold a backslash (a start directory handed back, say).
  if (posix != dos_path && ::chdir(std::string(dos_path).c_str()) == 0) return;
  const std::optional<std::string> resolved = resolve_ignoring_case(posix);
  if (!resolved) throw_failure(err, changing, dos_path, missing::path);
  if (::chdir(resolved->c_str()) != 0) throw_last_failure(changing, dos_path, missing::path);
}

bool search_takes(std::string_view pattern, std::string_view name) {
  if (is_dot_or_dot_dot(name)) return false;
  if (pattern == "*" || pattern == "*.*") return true;
  if (!pattern.starts_with("*.")) return equal_ignoring_case(name, pattern);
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
    failure_ = errno;
    return;
  }
  feeding_ = feed == feeds_index && case_index_feed::begin(::dirfd(dir_.get()));
  // The walk's first pass reads every name: the leftover temporary files are found there too.
  if (feed == feeds_index) leftover_temp_feed::begin(::dirfd(dir_.get()));
  feeding_leftovers_ = feed == feeds_index;
}

directory_search::~directory_search() {
  if (feeding_) case_index_feed::end(false);
  if (feeding_leftovers_) leftover_temp_feed::end(false);
}

std::optional<std::string> directory_search::next() {
  while (dir_) {
    errno = 0;
    const dirent* entry = ::readdir(dir_.get());
    if (entry == nullptr) {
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
