// SPDX-License-Identifier: GPL-3.0-or-later
// What a reader sees of a record besides its bytes: owner, group, mode, extended attributes
// (ACLs among them), and the DOS attributes, which this program sets itself.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>

#include "platform/file_system.h"

namespace quintavo {

// The permission bits `bits` as a save leaves them: its owner always able to read and write
// what was saved.
constexpr mode_t saved_mode(mode_t bits) { return bits | S_IRUSR | S_IWUSR; }

// Gives the file open as `fd` everything of the file `old` (at `old_path`) that a reader sees:
// owner, group, every extended attribute (ACLs among them) and none it lacks, and its
// permission bits with the owner read and write bits set (read-only clear, and its owner
// able to read what was saved); the DOS attributes are left
// to set_hidden_attribute. False when any of it is refused: a rename of this file over the old
// one would then change the record for its readers.
bool carry_over_attributes(int fd, const std::string& old_path, const struct stat& old);

// A new record keeps the bits of its create (0666 & ~umask), always with owner read and write;
// a refusal is ignored like any attribute change.
void set_new_record_permissions(int fd);

// Hidden alone, in every form a reader of a file system of
// this kind may look at: user.DOSATTRIB always, FAT's own attributes, an SMB server's. Refusals
// are ignored.
void set_hidden_attribute(int fd, file_system_kind kind);

// Whether the file open as `fd` is immutable or append-only: no one, root included, may then
// unlink it or change its attributes. False where its file system keeps no such flags.
bool immutable_or_append_only(int fd);

// Whether set_hidden_attribute may change the file open as `fd` (at `path`), by the kernel's
// rules for it, without trying: a file system mounted for writing, a file neither immutable nor
// append-only, and on FAT the file's owner or root (who alone may clear its system bit), else
// the right to write the file (extended attributes of the user's namespace, an SMB client's).
bool hidden_attribute_settable(int fd, const std::string& path, file_system_kind kind);

// Whether the file open as `fd` (at `path`) carries the hidden attribute in the form its file
// system keeps: the FAT attribute byte, the SMB client's attribute, else user.DOSATTRIB (its
// leading hexadecimal text). nullopt where the file system keeps none of them, or it cannot be
// read.
std::optional<bool> hidden_attribute(int fd, const std::string& path);
// The same, on a file system of the kind given (file_system_kind::of_descriptor(fd)).
std::optional<bool> hidden_attribute(int fd, const std::string& path, file_system_kind kind);

}  // namespace quintavo
