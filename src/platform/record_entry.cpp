/*
 * Sorts what stands under a name by its lstat, judging a symbolic link's owner before following
 * it, and decides whether a file with several links may be rewritten in place. The second decision
 * rests on a kernel setting read from /proc once and then kept for the life of the process.
 */
#include "platform/record_entry.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "platform/unique_fd.h"

namespace quintavo {

int record_entry_test_hooks::protected_hardlinks = -1;

namespace {

// Anything but a clear 1 or 2 counts as unprotected.
bool hard_links_protected() {
  // The hook is asked on each call, ahead of the kept value, so a test can change it at any time.
  if (record_entry_test_hooks::protected_hardlinks >= 0)
    return record_entry_test_hooks::protected_hardlinks != 0;
  static const bool on = [] {
    const unique_fd fd(::open("/proc/sys/fs/protected_hardlinks", O_RDONLY | O_CLOEXEC));
    char value = '0';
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
    case record_entry::untrusted_link: return "a symbolic link another user owns, not followed";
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
  // What is left is taken as a device, character and block alike.
  return record_entry::device;
}

bool link_trusted(const struct stat& link, const struct stat& directory) {
  return link.st_uid == ::geteuid() || link.st_uid == directory.st_uid;
}

record_entry classify_record_entry(int at_fd, const char* directory, const char* path,
                                   const struct stat& entry, struct stat& followed) {
  if (!S_ISLNK(entry.st_mode)) {
    followed = entry;
    return record_entry_of_mode(entry.st_mode);
  }
  struct stat holder;
  // The owner that counts is that of the directory itself, so links in its path are followed. If
  // it cannot be examined, the link is not trusted, and `followed` is left unset.
  if (::fstatat(at_fd, directory, &holder, 0) != 0 || !link_trusted(entry, holder))
    return record_entry::untrusted_link;
  // Any failure to follow counts as broken, a loop of links as well as a missing target.
  if (::fstatat(at_fd, path, &followed, 0) != 0) return record_entry::broken_link;
  return record_entry_of_mode(followed.st_mode);
}

std::optional<std::string_view> planted_hard_link(const struct stat& file,
                                                  const struct stat& directory) {
  // Directory mode 0755 has neither write bit and passes here; 0775 has the group's and goes on to
  // the next checks.
  if (file.st_nlink <= 1 || (directory.st_mode & (S_IWGRP | S_IWOTH)) == 0) return std::nullopt;
  if (hard_links_protected()) return std::nullopt;
  const uid_t caller = ::geteuid();
  // Root is excepted because a file root owns may be just what another user linked here.
  if (file.st_uid == caller && caller != 0) return std::nullopt;
  return "a file with other links, in a directory others may write, where anyone may link any "
         "file";
}

}  // namespace quintavo
