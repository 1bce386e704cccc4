// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/record_entry.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/link_trust.h"
#include "platform/unique_fd.h"

namespace quintavo {

int record_entry_test_hooks::protected_hardlinks = -1;

namespace {

// Anything but a clear 1 or 2 counts as unprotected.
bool hard_links_protected() {
  // Asked before the cached value below, so a test can change the answer from call to call.
  if (record_entry_test_hooks::protected_hardlinks >= 0)
    return record_entry_test_hooks::protected_hardlinks != 0;
  static const bool on = [] {
    const unique_fd fd(::open("/proc/sys/fs/protected_hardlinks", O_RDONLY | O_CLOEXEC));
    char value = '0';
    // Read once for the life of the process. A failed open or read gives false, the stricter
    // answer, as planted_hard_link then goes on to its ownership check.
    return fd && ::read(fd.get(), &value, 1) == 1 && value != '0';
  }();
  return on;
}

}  // namespace

std::string_view record_entry_words(record_entry kind) {
  switch (kind) {
    case record_entry::directory: return "a directory";
    case record_entry::pipe: return "a pipe";
    case record_entry::device: return "a device";
    case record_entry::socket: return "a socket";
    case record_entry::broken_link: return "a symbolic link to nothing";
    case record_entry::untrusted_link: return link_verdict_words(link_verdict::owner_not_trusted);
    case record_entry::closed_link_target: return link_verdict_words(link_verdict::closed_to_owner);
    case record_entry::missing:
    case record_entry::regular_file: break;
  }
  return {};
}

record_entry record_entry_of_mode(mode_t mode) {
  if (S_ISREG(mode)) return record_entry::regular_file;
  if (S_ISDIR(mode)) return record_entry::directory;
  if (S_ISFIFO(mode)) return record_entry::pipe;
  if (S_ISSOCK(mode)) return record_entry::socket;
  if (S_ISLNK(mode)) return record_entry::broken_link;  // a link that stat could not follow
  // What is left is a block or character device.
  return record_entry::device;
}

followed_entry follow_record_entry(int at_fd, const char* path, const struct stat& entry) {
  followed_entry followed;
  followed.status = entry;
  // Anything but a link is judged by its own mode without a walk; `end` stays empty and
  // `link_owners` has no entries.
  if (!S_ISLNK(entry.st_mode)) {
    followed.kind = record_entry_of_mode(entry.st_mode);
    return followed;
  }
  // For each outcome but a followed link with an end, `status` stays the link's own and `end`
  // stays empty, which open_link_end turns into ENOENT.
  trusted_path end = resolve_trusted(at_fd, path);
  switch (end.verdict) {
    case link_verdict::owner_not_trusted:
    case link_verdict::owner_shares_directory: followed.kind = record_entry::untrusted_link; break;
    case link_verdict::closed_to_owner: followed.kind = record_entry::closed_link_target; break;
    case link_verdict::too_many_links: followed.kind = record_entry::broken_link; break;
    case link_verdict::followed:
      // The rule let the whole walk pass, yet there is nothing at its end to hold.
      if (!end.handle) {
        followed.kind = record_entry::broken_link;
        break;
      }
      followed.kind = record_entry_of_mode(end.status.st_mode);
      followed.status = end.status;
      followed.holder = end.holder;
      // The result now owns the descriptor, so the file reached stays pinned for open_link_end,
      // whatever becomes of its name.
      followed.end = std::move(end.handle);
      followed.link_owners = std::move(end.link_owners);
      break;
  }
  return followed;
}

std::optional<std::string_view> link_end_closed_to_writing(const followed_entry& entry) {
  // One owner without write permission is enough to refuse, since each of them had a part in where
  // the links lead. With no such owners the loop is empty and nothing is refused. `status` is here
  // that of the end, not of the link.
  for (const uid_t owner : entry.link_owners) {
    if (!user_may(owner, entry.status, file_access::write))
      return "a symbolic link another user owns, to a file that user may not write";
  }
  return std::nullopt;
}

std::string link_end_name(const followed_entry& entry) {
  // Good only while `entry` keeps its descriptor open; once closed, the number may come to name
  // another file.
  return "/proc/self/fd/" + std::to_string(entry.end.get());
}

unique_fd open_link_end(const followed_entry& entry, int flags) {
  if (!entry.end) {
    errno = ENOENT;
    return unique_fd();
  }
  // An O_PATH descriptor can be neither read nor written, so the file is opened anew through it
  // with the access `flags` ask for.
  unique_fd fd(::open(link_end_name(entry).c_str(), flags));
  struct stat st;
  // Device and inode together tell one file from another; both must match what follow_record_entry
  // recorded.
  if (fd && (::fstat(fd.get(), &st) != 0 || st.st_dev != entry.status.st_dev ||
             st.st_ino != entry.status.st_ino)) {
    errno = ELOOP;  // not what the walk reached: changed meanwhile
    return unique_fd();
  }
  return fd;
}

std::optional<std::string_view> planted_hard_link(const struct stat& file,
                                                  const struct stat& directory) {
  // A directory of mode 0755 has neither bit of 0022 and passes here; one of 1777 has both and
  // goes on, as the sticky bit stops removals and renames but not new links.
  if (file.st_nlink <= 1 || (directory.st_mode & (S_IWGRP | S_IWOTH)) == 0) return std::nullopt;
  if (hard_links_protected()) return std::nullopt;
  const uid_t caller = ::geteuid();
  // Owning the file clears an ordinary caller but not root: a file of root's is just what another
  // user would gain by having root overwrite.
  if (file.st_uid == caller && caller != 0) return std::nullopt;
  return "a file with other links, in a directory others may write, where anyone may link any "
         "file";
}

}  // namespace quintavo
