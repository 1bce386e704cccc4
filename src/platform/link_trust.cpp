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

bool user_may(uid_t user, const struct stat& file, bool search) {
  const mode_t read = search ? S_IXUSR : S_IRUSR;
  if (file.st_uid == user) return (file.st_mode & read) != 0;
  const std::vector<gid_t>& groups = groups_of(user);
  if (std::find(groups.begin(), groups.end(), file.st_gid) != groups.end())
    return (file.st_mode & (read >> 3)) != 0;
  return (file.st_mode & (read >> 6)) != 0;
}

trusted_path resolve_trusted(int at_fd, std::string_view path, path_end end,
                             const name_fallback& fallback) {
  std::vector<std::string> pending;
  push_components(pending, path);
  const bool absolute = path.starts_with('/');
  unique_fd current(absolute ? ::open("/", path_flags | O_DIRECTORY)
                             : ::openat(at_fd, ".", path_flags | O_DIRECTORY));
  if (!current) return failure(errno, absolute ? "/" : ".");
  std::string shown = absolute ? "/" : "";
  struct stat current_status {};
  if (::fstat(current.get(), &current_status) != 0) return failure(errno, shown);
  struct stat holder = current_status;
  std::vector<voucher> vouchers;
  int links = 0;
  bool through_link = false;

  while (!pending.empty()) {
    std::string name = std::move(pending.back());
    pending.pop_back();
    if (name == ".") continue;
    if (!S_ISDIR(current_status.st_mode)) return failure(ENOTDIR, shown);
    for (const voucher& v : vouchers) {
      if (!user_may(v.user, current_status, true))
        return refusal(link_verdict::closed_to_owner, v.link);
    }
    const bool wants_directory = end == path_end::directory || !pending.empty();
    unique_fd next(::openat(current.get(), name.c_str(), path_flags));
    struct stat status {};
    if (next && ::fstat(next.get(), &status) != 0) return failure(errno, joined(shown, name));
    const bool unusable =
        !next ? errno == ENOENT
              : wants_directory && !S_ISDIR(status.st_mode) && !S_ISLNK(status.st_mode);
    if (unusable && fallback) {
      if (std::optional<std::string> other = fallback(current.get(), name)) {
        name = std::move(*other);
        next.reset(::openat(current.get(), name.c_str(), path_flags));
        if (next && ::fstat(next.get(), &status) != 0) return failure(errno, joined(shown, name));
      }
    }
    if (!next) return failure(errno, joined(shown, name));

    if (S_ISLNK(status.st_mode)) {
      const std::string link = joined(shown, name);
      if (++links > most_links) return refusal(link_verdict::too_many_links, link);
      if (const link_verdict verdict = link_owner_verdict(status, current_status);
          verdict != link_verdict::followed)
        return refusal(verdict, link);
      // A link of /proc says its size is 0: the buffer is never smaller than a path may be.
      std::string target(
          std::max<std::size_t>(static_cast<std::size_t>(status.st_size), PATH_MAX) + 1, '\0');
      const ssize_t length = ::readlinkat(next.get(), "", target.data(), target.size());
      if (length < 0) return failure(errno, link);
      if (static_cast<std::size_t>(length) >= target.size()) return failure(ENAMETOOLONG, link);
      target.resize(static_cast<std::size_t>(length));
      if (target.empty()) return failure(ENOENT, link);
      if (status.st_uid != ::geteuid() && status.st_uid != 0)
        vouchers.push_back({status.st_uid, link});
      through_link = true;
      push_components(pending, target);
      if (target.starts_with('/')) {
        current.reset(::open("/", path_flags | O_DIRECTORY));
        if (!current || ::fstat(current.get(), &current_status) != 0) return failure(errno, "/");
        shown = "/";
      }
      continue;  // a relative target goes on from the link's own directory, where the walk is
    }
    holder = current_status;
    current = std::move(next);
    current_status = status;
    shown = joined(shown, name);
  }

  const bool directory = S_ISDIR(current_status.st_mode);
  if (end == path_end::directory && !directory) return failure(ENOTDIR, shown);
  for (const voucher& v : vouchers) {
    if (!user_may(v.user, current_status, false) ||
        (directory && !user_may(v.user, current_status, true)))
      return refusal(link_verdict::closed_to_owner, v.link);
  }
  trusted_path result;
  result.handle = std::move(current);
  result.status = current_status;
  result.holder = holder;
  result.through_link = through_link;
  return result;
}

}  // namespace quintavo
