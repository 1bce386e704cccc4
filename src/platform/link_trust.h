// SPDX-License-Identifier: GPL-3.0-or-later
// The one rule for following a symbolic link, whatever the path leads to (the run directory,
// a directory on its way, a record): the program's own, not the kernel's protected_symlinks,
// which some hosts turn off and which covers only sticky world-writable directories.
//
// A link is followed only when its owner is the caller, or root, or the owner of the directory
// that holds it while no one else (group or others) may write that directory; and a link
// another user owns only to what that user could read too (every directory after the link
// searchable, the end readable, by the mode's bits for that user and its groups; ACLs ignored),
// since otherwise the link would make the caller read for them. A path is resolved a component
// at a time (O_PATH | O_NOFOLLOW), the rule asked at every hop, at most 40 links.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/unique_fd.h"

namespace quintavo {

enum class link_verdict {
  followed,
  owner_not_trusted,       // neither the caller, root, nor the owner of its directory
  owner_shares_directory,  // the directory's owner, but others may write that directory
  closed_to_owner,         // its owner could not read what it leads to
  too_many_links,
};

// "a symbolic link another user owns, not followed", ...; empty for followed.
std::string_view link_verdict_words(link_verdict verdict);

// The owner's part of the rule: whether the link whose lstat is `link`, in the directory whose
// stat is `holder`, may be followed at all.
link_verdict link_owner_verdict(const struct stat& link, const struct stat& holder);

// Whether `user` could read, write or search the file whose stat is `file`, by its mode bits
// alone: the owner's bits for its owner, else the group's for a member, else others'.
enum class file_access : mode_t { read = S_IRUSR, write = S_IWUSR, search = S_IXUSR };
bool user_may(uid_t user, const struct stat& file, file_access access);

// Where a path led under the rule.
struct trusted_path {
  unique_fd handle;       // O_PATH descriptor of what the path ends at, not followed further
  struct stat status {};  // its stat
  struct stat holder {};  // the stat of the directory that holds it
  bool through_link = false;
  std::vector<uid_t> link_owners;  // of the links followed that neither the caller nor root owns
  int error = 0;  // an errno where the path could not be resolved (ENOENT, ENOTDIR, EACCES...)
  link_verdict verdict = link_verdict::followed;  // a link refused on the way
  std::string link;  // that link as the path reached it, or where `error` arose
};

// A name of the directory `directory_fd` to take for `name` that does not exist as written (or
// is no directory where one is needed), or nullopt.
using name_fallback =
    std::function<std::optional<std::string>(int directory_fd, std::string_view name)>;

// What every component must be: a directory (a path to enter), or the last one anything.
enum class path_end { any, directory };

// Resolves `path` relative to `at_fd` (or AT_FDCWD) under the rule above.
trusted_path resolve_trusted(int at_fd, std::string_view path, path_end end = path_end::any,
                             const name_fallback& fallback = {});

// The same walk to a directory, made with the working directory itself, which holds no
// descriptor: where the path is followed the process stands in the directory it ends at (no
// handle is given); otherwise wherever the walk stopped, and the caller puts it back.
trusted_path enter_trusted(std::string_view path, const name_fallback& fallback = {});

}  // namespace quintavo
