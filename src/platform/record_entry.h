// What stands in a record's place, and whether we may open it: only a regular file is ever
// opened; a symbolic link is followed only when its owner could be trusted; and a file with
// other links is not rewritten in place where another user could have linked it there.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string_view>

namespace quintavo {

// What stands under a record's name as a reader meets it: a trusted symbolic link counts as
// what it names; one owned by someone else counts as untrusted_link, whatever it names.
enum class record_entry {
  missing,
  regular_file,
  directory,
  pipe,
  device,
  socket,
  broken_link,
  untrusted_link,
};

// "a directory", "a symbolic link another user owns, not followed", ...; empty for a regular
// file and for a missing entry.
std::string_view record_entry_words(record_entry kind);

// The kind of a file whose stat (not lstat) is `st`.
record_entry record_entry_of_mode(mode_t mode);

// As the kernel's protected_symlinks rule trusts a link: owned by the one who follows it, or by
// the owner of the directory that holds it.
bool link_trusted(const struct stat& link, const struct stat& directory);

// The entry `path` of the directory `directory` (both relative to `at_fd`, or AT_FDCWD), whose
// lstat is `entry`: what a reader meets there. `followed` gets the stat of what it stands for
// (the entry itself, or what a trusted link names).
record_entry classify_record_entry(int at_fd, const char* directory, const char* path,
                                   const struct stat& entry, struct stat& followed);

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
