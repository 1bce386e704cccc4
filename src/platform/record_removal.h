// SPDX-License-Identifier: GPL-3.0-or-later
// A record file taken away: its name unlinked, then the directory synced, so that after a crash
// the record is either whole or gone.
#pragma once

#include <string_view>

#include "platform/record_file.h"

namespace quintavo {

// Unlinks the entry found for `name` (exact spelling first, else ignoring case), with the signals
// held from the unlink until `removed` (a log of it) has run; a symbolic link is removed, never
// followed. Then the directory is synced, unless the caller syncs it once for a batch
// (directory_sync::by_caller, then sync_record_directory). Throws io_error at "removing NAME".
// With `as_read`, nothing is removed (false) where the entry, just before the unlink, is no
// longer that file as it was read (a reader's identity: a followed link's end).
bool remove_record_file(std::string_view name, directory_sync sync = directory_sync::after_rename,
                        const replaced_callback& removed = {},
                        const file_identity* as_read = nullptr);

// Why this process could not unlink the entry found for `name`, known before it tries: the
// directory must be writable and searchable for its effective ids (EACCES; EPERM where it is
// immutable or append-only, which stops root too), and in a sticky directory the entry or the
// directory must be its own, or it root (EPERM, `sticky`); and a regular file immutable or
// append-only itself stops root too (EPERM, `record_fixed`). An error of 0 when it could; else
// that errno, or the errno of a failed look at the directory.
struct removal_block {
  int error = 0;
  bool sticky = false;        // the sticky directory's rule, not the directory's own bits or flags
  bool record_fixed = false;  // the record's own flags, not the directory's
};
removal_block removal_blocked(std::string_view name);

}  // namespace quintavo
