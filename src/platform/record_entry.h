// SPDX-License-Identifier: GPL-3.0-or-later
// What stands in a record's place, and whether we may open it: only a regular file is ever
// opened; a symbolic link is followed only under the link rule (link_trust.h), at every hop;
// and a file with other links is not rewritten in place where another user could have linked
// it there.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/unique_fd.h"

namespace quintavo {

// What stands under a record's name as a reader meets it: a symbolic link the rule follows
// counts as what it ends at; one whose owner (at any hop) the rule does not trust counts as
// untrusted_link, one to what its owner could not read as closed_link_target, whatever it names.
enum class record_entry {
  missing,
  regular_file,
  directory,
  pipe,
  device,
  socket,
  broken_link,
  untrusted_link,
  closed_link_target,
};

// "a directory", "a symbolic link another user owns, not followed", ...; empty for a regular
// file and for a missing entry.
std::string_view record_entry_words(record_entry kind);

// A link the rule does not follow: what it names is never opened, and it is no regular file.
inline bool link_not_followed(record_entry kind) {
  return kind == record_entry::untrusted_link || kind == record_entry::closed_link_target;
}

// The kind of a file whose stat (not lstat) is `st`.
record_entry record_entry_of_mode(mode_t mode);

// The entry `path` (relative to `at_fd`, or AT_FDCWD), whose lstat is `entry`, as a reader
// meets it: what it is, and for a symbolic link, where the rule let it lead.
struct followed_entry {
  record_entry kind = record_entry::missing;
  struct stat status {};           // of the entry, or of what a followed link ends at
  unique_fd end;                   // a followed link: an O_PATH descriptor of its end
  struct stat holder {};           // a followed link: the directory that holds its end
  std::vector<uid_t> link_owners;  // of its links that neither the caller nor root owns
};
followed_entry follow_record_entry(int at_fd, const char* path, const struct stat& entry);

// Why the end of a followed link must not be written through it, or nullopt: a link another
// user owns may make us write only what that user could write too.
std::optional<std::string_view> link_end_closed_to_writing(const followed_entry& entry);

// The name the end of a followed link is opened by: its descriptor's, in /proc/self/fd.
std::string link_end_name(const followed_entry& entry);

// The end of a followed link opened for reading or writing (`flags`) through its descriptor,
// never by its name again; the errno of a failed open is left.
unique_fd open_link_end(const followed_entry& entry, int flags);

// Why the file `file` must not be rewritten in place (its bytes written into it where it
// stands) from the directory `directory`, or nullopt when it may be. Refused: a file with more
// than one link, where others than the directory's owner may write the directory and the kernel
// lets anyone link any file (protected_hardlinks 0), unless the caller owns it and is not root:
// such a link may have been planted to have us overwrite what it names.
std::optional<std::string_view> planted_hard_link(const struct stat& file,
                                                  const struct stat& directory);

// Set only by tests.
struct record_entry_test_hooks {
  // The value of protected_hardlinks to assume; negative reads it from /proc.
  static int protected_hardlinks;
};

}  // namespace quintavo
