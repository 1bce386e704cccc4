// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/link_trust.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <utility>
#include <vector>

namespace quintavo {

namespace {

constexpr int most_links = 40;  // as the kernel's own path walk
constexpr int path_flags = O_PATH | O_NOFOLLOW | O_CLOEXEC;

// The groups of `user` as its passwd and group entries give them; none for a user without an
// entry. Asked once per user and run.
const std::vector<gid_t>& groups_of(uid_t user) {
  static std::vector<std::pair<uid_t, std::vector<gid_t>>> known;
  for (const auto& [uid, groups] : known) {
    if (uid == user) return groups;
  }
  std::vector<gid_t> groups;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
    int count = 64;
    groups.resize(static_cast<std::size_t>(count));
    if (::getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0) {
      groups.resize(static_cast<std::size_t>(count));
      ::getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count);
    }
    groups.resize(static_cast<std::size_t>(std::max(count, 0)));
    if (std::find(groups.begin(), groups.end(), found->pw_gid) == groups.end())
      groups.push_back(found->pw_gid);
  }
  known.emplace_back(user, std::move(groups));
  return known.back().second;
}

// A user another than the caller and root, through whose link the path went: what follows must
// be open to them too.
struct voucher {
  uid_t user;
  std::string link;
};

std::string joined(const std::string& path, std::string_view name) {
  if (path.empty()) return std::string(name);
  if (path.back() == '/') return path + std::string(name);
  return path + "/" + std::string(name);
}

// The components of `path` pushed so that the first comes off the back first.
void push_components(std::vector<std::string>& pending, std::string_view path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    if (slash > start) parts.emplace_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  pending.insert(pending.end(), parts.rbegin(), parts.rend());
}

trusted_path failure(int error, std::string where) {
  trusted_path result;
  result.error = error;
  result.link = std::move(where);
  return result;
}

trusted_path refusal(link_verdict verdict, std::string link) {
  trusted_path result;
  result.verdict = verdict;
  result.link = std::move(link);
  return result;
}

}  // namespace

std::string_view link_verdict_words(link_verdict verdict) {
  switch (verdict) {
    case link_verdict::owner_not_trusted: return "a symbolic link another user owns, not followed";
    case link_verdict::owner_shares_directory:
      return "a symbolic link another user owns, in a directory others may write, not followed";
    case link_verdict::closed_to_owner:
      return "a symbolic link to what its owner may not read, not followed";
    case link_verdict::too_many_links: return "more than 40 symbolic links, not followed";
    case link_verdict::followed: break;
  }
  return {};
}

link_verdict link_owner_verdict(const struct stat& link, const struct stat& holder) {
  if (link.st_uid == ::geteuid() || link.st_uid == 0) return link_verdict::followed;
  if (link.st_uid != holder.st_uid) return link_verdict::owner_not_trusted;
  if ((holder.st_mode & (S_IWGRP | S_IWOTH)) != 0) return link_verdict::owner_shares_directory;
  return link_verdict::followed;
}

bool user_may(uid_t user, const struct stat& file, file_access access) {
  const auto bit = static_cast<mode_t>(access);
  if (file.st_uid == user) return (file.st_mode & bit) != 0;
  const std::vector<gid_t>& groups = groups_of(user);
  if (std::find(groups.begin(), groups.end(), file.st_gid) != groups.end())
    return (file.st_mode & (bit >> 3)) != 0;
  return (file.st_mode & (bit >> 6)) != 0;
}

namespace {

// Where a walk stands: a descriptor of its own, or the working directory itself, which holds no
// descriptor (a run left with one descriptor still enters its run directory).
class walk_cursor {
 public:
  enum class stands_in { own_descriptor, working_directory };
  explicit walk_cursor(stands_in where)
      : in_working_directory_(where == stands_in::working_directory) {}

  int at() const noexcept { return in_working_directory_ ? AT_FDCWD : fd_.get(); }

  // 0 or an errno.
  int start(int at_fd, bool absolute) {
    if (absolute) return to_root();
    if (in_working_directory_) return 0;
    fd_.reset(::openat(at_fd, ".", path_flags | O_DIRECTORY));
    return fd_ ? 0 : errno;
  }
  int to_root() {
    if (in_working_directory_) return ::chdir("/") == 0 ? 0 : errno;
    fd_.reset(::open("/", path_flags | O_DIRECTORY));
    return fd_ ? 0 : errno;
  }
  int status(struct stat& st) const {
    const int failed = in_working_directory_ ? ::stat(".", &st) : ::fstat(fd_.get(), &st);
    return failed == 0 ? 0 : errno;
  }
  // Steps onto `name` where the walk stands, which its lstat gave as `expected` (no link); what
  // it steps onto must be that very file, or something changed it meanwhile (ELOOP).
  int enter(const std::string& name, const struct stat& expected) {
    struct stat st {};
    if (in_working_directory_) {
      if (!S_ISDIR(expected.st_mode)) return ENOTDIR;
      if (::chdir(name.c_str()) != 0) return errno;
    } else {
      unique_fd next(::openat(fd_.get(), name.c_str(), path_flags));
      if (!next) return errno;
      fd_ = std::move(next);
    }
    if (const int err = status(st); err != 0) return err;
    return st.st_dev == expected.st_dev && st.st_ino == expected.st_ino ? 0 : ELOOP;
  }
  unique_fd take() { return std::move(fd_); }

 private:
  bool in_working_directory_;
  unique_fd fd_;
};

// The target of the link `name` where the walk stands, whose lstat is `link`; nullopt with
// errno set where it cannot be read, or the entry is no longer that link.
std::optional<std::string> link_target(const walk_cursor& cursor, const std::string& name,
                                       const struct stat& link) {
  // A link of /proc says its size is 0: the buffer is never smaller than a path may be.
  std::string target(std::max<std::size_t>(static_cast<std::size_t>(link.st_size), PATH_MAX) + 1,
                     '\0');
  const ssize_t length = ::readlinkat(cursor.at(), name.c_str(), target.data(), target.size());
  if (length < 0) return std::nullopt;
  struct stat again {};
  if (::fstatat(cursor.at(), name.c_str(), &again, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  // A link's target never changes: the same inode and owner read the same.
  if (again.st_dev != link.st_dev || again.st_ino != link.st_ino || again.st_uid != link.st_uid ||
      static_cast<std::size_t>(length) >= target.size()) {
    errno = ELOOP;
    return std::nullopt;
  }
  target.resize(static_cast<std::size_t>(length));
  return target;
}

trusted_path walk(walk_cursor& cursor, int at_fd, std::string_view path, path_end end,
                  const name_fallback& fallback) {
  std::vector<std::string> pending;
  push_components(pending, path);
  const bool absolute = path.starts_with('/');
  std::string shown = absolute ? "/" : "";
  struct stat here {};
  if (const int err = cursor.start(at_fd, absolute); err != 0) return failure(err, shown);
  if (const int err = cursor.status(here); err != 0) return failure(err, shown);
  struct stat holder = here;
  std::vector<voucher> vouchers;
  int links = 0;
  bool through_link = false;

  while (!pending.empty()) {
    std::string name = std::move(pending.back());
    pending.pop_back();
    if (name == ".") continue;
    if (!S_ISDIR(here.st_mode)) return failure(ENOTDIR, shown);
    for (const voucher& v : vouchers) {
      if (!user_may(v.user, here, file_access::search))
        return refusal(link_verdict::closed_to_owner, v.link);
    }
    const bool wants_directory = end == path_end::directory || !pending.empty();
    struct stat status {};
    int err = ::fstatat(cursor.at(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
    const bool unusable = err == ENOENT || (err == 0 && wants_directory &&
                                            !S_ISDIR(status.st_mode) && !S_ISLNK(status.st_mode));
    if (unusable && fallback) {
      if (std::optional<std::string> other = fallback(cursor.at(), name)) {
        name = std::move(*other);
        err = ::fstatat(cursor.at(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
      }
    }
    if (err != 0) return failure(err, joined(shown, name));

    if (S_ISLNK(status.st_mode)) {
      const std::string link = joined(shown, name);
      if (++links > most_links) return refusal(link_verdict::too_many_links, link);
      if (const link_verdict verdict = link_owner_verdict(status, here);
          verdict != link_verdict::followed)
        return refusal(verdict, link);
      const std::optional<std::string> target = link_target(cursor, name, status);
      if (!target) return failure(errno, link);
      if (target->empty()) return failure(ENOENT, link);
      if (status.st_uid != ::geteuid() && status.st_uid != 0)
        vouchers.push_back({status.st_uid, link});
      through_link = true;
      push_components(pending, *target);
      if (target->starts_with('/')) {
        shown = "/";
        if ((err = cursor.to_root()) != 0 || (err = cursor.status(here)) != 0)
          return failure(err, shown);
      }
      continue;  // a relative target goes on from the link's own directory, where the walk is
    }
    if ((err = cursor.enter(name, status)) != 0) return failure(err, joined(shown, name));
    holder = here;
    here = status;
    shown = joined(shown, name);
  }

  const bool directory = S_ISDIR(here.st_mode);
  if (end == path_end::directory && !directory) return failure(ENOTDIR, shown);
  for (const voucher& v : vouchers) {
    if (!user_may(v.user, here, file_access::read) ||
        (directory && !user_may(v.user, here, file_access::search)))
      return refusal(link_verdict::closed_to_owner, v.link);
  }
  trusted_path result;
  result.handle = cursor.take();
  result.status = here;
  result.holder = holder;
  result.through_link = through_link;
  for (const voucher& v : vouchers) result.link_owners.push_back(v.user);
  return result;
}

}  // namespace

trusted_path resolve_trusted(int at_fd, std::string_view path, path_end end,
                             const name_fallback& fallback) {
  walk_cursor cursor(walk_cursor::stands_in::own_descriptor);
  return walk(cursor, at_fd, path, end, fallback);
}

trusted_path enter_trusted(std::string_view path, const name_fallback& fallback) {
  walk_cursor cursor(walk_cursor::stands_in::working_directory);
  return walk(cursor, AT_FDCWD, path, path_end::directory, fallback);
}

}  // namespace quintavo
