// SPDX-License-Identifier: GPL-3.0-or-later
// A record rewritten where it stands, the save's way where a rename cannot keep what readers see
// (other links, SMB, another owner, a directory the caller may not write) and for a record
// behind a trusted link: cut, written and synced under the record's own lock, the old bytes put
// back after a failed write.
#pragma once

#include <string>
#include <string_view>

#include "platform/file_system.h"
#include "platform/record_entry.h"
#include "platform/record_file.h"

namespace quintavo {

// `bytes` written to `fd` whole; io_error at "writing PATH" otherwise.
void write_record_bytes(int fd, std::string_view bytes, const std::string& path);

// The record at `path` rewritten in place (`through` a followed link: the file the link ends
// at, so the link and that file's owner and mode stay); `replaced` once it holds `bytes`.
// Throws io_error at "rewriting PATH" for what cannot be rewritten (not a regular file, a
// planted hard link, a record its owner could not read once saved), and after a failed write
// says whether the old bytes were put back ("contents unknown" where not, and after a failed
// sync). With `as_read`, nothing is written where the file, under its lock, is not that one
// as it was read (false).
bool rewrite_in_place(const std::string& path, std::string_view bytes, file_system_kind kind,
                      const replaced_callback& replaced, const followed_entry* through = nullptr,
                      const file_identity* as_read = nullptr);

}  // namespace quintavo
