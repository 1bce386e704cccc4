// SPDX-License-Identifier: GPL-3.0-or-later
// Which way a save of a record takes, as one rule for the save itself and for the check before a
// batch's first write: a new record made by a rename into place, a record replaced by a rename,
// or one rewritten in place where a rename would change it for its readers (other links, an
// SMB server's ACL, another owner) or the directory cannot take one.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>

#include "platform/file_system.h"

namespace quintavo {

enum class save_way { create, rename, in_place };

// Whether the directory's leave to make a file is tested first (a check before a batch), or
// learnt by the save from its attempt to make its temporary file (EACCES or EPERM: in place).
enum class directory_test { up_front, by_trying };

// The way for the record `old` (none: there is no regular file) in `directory`, for this
// caller's effective ids.
save_way choose_save_way(const std::optional<struct stat>& old, file_system_kind kind,
                         const std::string& directory, directory_test test);

// Whether the owner of the record `st` can read it once saved: it may already, or this caller
// may give it owner read and write (its owner, or root), as a save does.
bool owner_can_read_once_saved(const struct stat& st);

// The access tests below name the file a rewrite in place writes by `path`: a record by its
// name (a regular file, as lstat found it); a record behind a trusted link by the name the save
// opens the link's end by (link_end_name), so that the kernel's own link rules
// (protected_symlinks) never judge a link the program's rule followed. With no flag but
// AT_EACCESS: without faccessat2 the C library refuses AT_EMPTY_PATH (EINVAL, which no test can
// tell from a file this caller may open) and answers AT_SYMLINK_NOFOLLOW from the mode's bits
// alone, blind to an ACL.

// What a rewrite in place of a record could put back after a failed write: its old bytes, read
// whole through the descriptor it writes, or nothing, where this caller may not read the record
// or it is longer than a reader reads (record_read_bound).
enum class old_bytes_kept { kept, unreadable, beyond_bound };
// For the record `st`, which is `path`.
old_bytes_kept old_bytes_in_place(const std::string& path, const struct stat& st);

// Why this caller cannot take `way` for the record `path`, as --check says it; empty when it
// can: a new record needs the directory writable, an in-place rewrite the record writable and,
// when its owner could not read it, the right to change its mode (owner or root), as a save
// leaves it readable by its owner. EACCES and EPERM say no; what else the test meets (a
// read-only mount) is the save's to say.
std::string save_way_refusal(save_way way, const std::string& path,
                             const std::optional<struct stat>& old, const std::string& directory);

}  // namespace quintavo
