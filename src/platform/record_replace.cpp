// SPDX-License-Identifier: GPL-3.0-or-later
// The replace of a record's file, and the test of its way before a batch.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <utility>

#include "platform/directory.h"
#include "platform/failure.h"
#include "platform/file_attributes.h"
#include "platform/file_system.h"
#include "platform/held_directory.h"
#include "platform/io_error.h"
#include "platform/path_parts.h"
#include "platform/record_entry.h"
#include "platform/record_file.h"
#include "platform/record_in_place.h"
#include "platform/record_locate.h"
#include "platform/temp_file.h"

namespace quintavo {

void (*record_file_test_hooks::before_rename)() = nullptr;

namespace {

// What a save and the check before a batch both decide the way from: the entry, the file it
// replaces, the directory's kind, and the record a trusted link leads to (saved through it).
struct save_target {
  located_file found;
  path_parts parts;
  std::optional<struct stat> old;
  file_system_kind kind;
  std::optional<followed_entry> through;
};

// `found` as located; `through`, a followed link's end where the caller holds it already.
save_target save_target_of(located_file found, std::optional<followed_entry> through) {
  save_target target;
  target.found = std::move(found);
  target.parts = split_path(target.found.path);
  const std::optional<struct stat>& status = target.found.status;
  if (status && S_ISREG(status->st_mode)) target.old = status;
  const held_directory* held = held_directory::current();
  target.kind = held && target.parts.directory.empty()
                    ? held->kind()
                    : file_system_kind::of_directory(target.parts.directory);
  if (through) {
    target.through = std::move(through);
  } else if (status && S_ISLNK(status->st_mode)) {
    // A link the rule follows to a record is saved through; any other is replaced.
    followed_entry end = follow_record_entry(target.found.at, target.found.path.c_str(), *status);
    if (end.kind == record_entry::regular_file) target.through = std::move(end);
  }
  return target;
}

save_target target_of_save(std::string_view name) { return save_target_of(locate(name), {}); }

// Whether the link `path` still leads to the file `end` the rule let it reach before.
bool still_leads_to(const std::string& path, const followed_entry& end) {
  struct stat link;
  if (::fstatat(AT_FDCWD, path.c_str(), &link, AT_SYMLINK_NOFOLLOW) != 0) return false;
  const followed_entry now = follow_record_entry(AT_FDCWD, path.c_str(), link);
  return now.kind == record_entry::regular_file && now.status.st_dev == end.status.st_dev &&
         now.status.st_ino == end.status.st_ino;
}

// Whether the entry `path` (no link followed) is still the file `read`, as it was read.
bool entry_as_read(const std::string& path, const file_identity& read) {
  struct stat now;
  return ::fstatat(AT_FDCWD, path.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
         file_identity(now) == read;
}

}  // namespace

save_way_check check_save_way(std::string_view name) {
  const save_target target = target_of_save(name);
  const std::string& directory = target.parts.directory;
  if (target.through) {
    if (const auto why = link_end_closed_to_writing(*target.through))
      return {save_way::in_place, "cannot be rewritten in place: " + std::string(*why)};
    const std::string end = link_end_name(*target.through);
    const struct stat& status = target.through->status;
    return {save_way::in_place, save_way_refusal(save_way::in_place, end, status, directory),
            old_bytes_in_place(end, status)};
  }
  const save_way way =
      choose_save_way(target.old, target.kind, directory, directory_test::up_front);
  const std::string& file = target.found.path;
  return {way, save_way_refusal(way, file, target.old, directory),
          way == save_way::in_place ? old_bytes_in_place(file, *target.old) : old_bytes_kept::kept};
}

void sync_record_directory(std::string_view name) {
  const std::string directory = split_path(name).directory;
  std::string shown = directory;
  if (shown.empty()) {
    try {
      shown = current_directory();
    } catch (const io_error&) {
      shown = ".";
    }
  }
  sync_directory(directory, "syncing directory ", shown);
}

namespace {

// The replace of `to`; with `as_read`, only while the file is the one read, as it was read.
replace_result replace_target(const save_target& to, std::string_view bytes, directory_sync sync,
                              const replaced_callback& replaced, const file_identity* as_read,
                              bool none_read = false) {
  const located_file& target = to.found;
  const path_parts& parts = to.parts;
  const std::optional<struct stat>& old = to.old;
  const file_system_kind kind = to.kind;
  const std::optional<followed_entry>& through = to.through;
  const auto in_place = [&](file_system_kind on, const followed_entry* end) {
    return rewrite_in_place(target.path, bytes, on, replaced, end, as_read)
               ? replace_result::replaced
               : replace_result::not_as_read;
  };
  if (through) {
    if (as_read && !still_leads_to(target.path, *through)) return replace_result::not_as_read;
    return in_place(file_system_kind::of_descriptor(through->end.get()), &*through);
  }
  // A rename would give the other names of the file the old bytes, and on an SMB mount the
  // server, not this side, decides what ACL the new file gets.
  if (choose_save_way(old, kind, parts.directory, directory_test::by_trying) == save_way::in_place)
    return in_place(kind, nullptr);

  // Never wider than the old record, even for a moment.
  const mode_t create_mode = old ? saved_mode(old->st_mode & 0777) : 0666;
  // A save clears what killed saves of ours left beside the records; other temporary files (a
  // kept edit in TMPDIR) are not a save's to judge.
  remove_leftover_temp_files(parts.directory);
  temp_file temp;
  if (const int err = temp.create(parts.directory, parts.base, create_mode); err != 0) {
    if (old && (err == EACCES || err == EPERM))
      return in_place(kind, nullptr);  // a directory we may not write
    throw_failure(err, "creating ", target.path, missing::path);
  }

  if (old && !carry_over_attributes(temp.fd(), target.path, *old)) {
    temp.remove();
    return in_place(kind, nullptr);
  }
  if (!old) set_new_record_permissions(temp.fd());
  write_record_bytes(temp.fd(), bytes, target.path);
  set_hidden_attribute(temp.fd(), kind);
  if (::fsync(temp.fd()) != 0) throw_last_failure("writing ", target.path);
  if (const int err = temp.close(); err != 0) throw_failure(err, "closing ", target.path);
  if (record_file_test_hooks::before_rename != nullptr) record_file_test_hooks::before_rename();
  // A write by another since the compare would be lost under the rename: as a rewrite in place
  // does, nothing is replaced where the entry is no longer the file as read.
  if (as_read && !entry_as_read(target.path, *as_read)) {
    temp.remove();
    return replace_result::not_as_read;
  }
  const auto renamed = [&] {
    if (replaced) replaced(lock_state::held);
  };
  if (const int err = temp.commit(target.path, renamed, none_read); err != 0) {
    if (none_read && err == EEXIST) return replace_result::not_as_read;
    throw_failure(err, "replacing ", target.path, missing::path);
  }
  if (sync == directory_sync::after_rename)
    sync_directory(parts.directory, "writing ", target.path);
  return replace_result::replaced;
}

}  // namespace

void replace_record_file(std::string_view name, std::string_view bytes, directory_sync sync,
                         const replaced_callback& replaced) {
  (void)replace_target(target_of_save(name), bytes, sync, replaced, nullptr);
}

replace_result replace_record_file(record_target target, std::string_view bytes,
                                   directory_sync sync, const replaced_callback& replaced) {
  if (!target.status) {
    save_target now = target_of_save(target.path);
    // Made by another since the read found none: it is theirs, not ours to put a record over.
    if (target.absent && now.found.status) return replace_result::not_as_read;
    return replace_target(now, bytes, sync, replaced, {}, target.absent);
  }
  const file_identity read = target.read;
  return replace_target(
      save_target_of({std::move(target.path), target.status}, std::move(target.through)), bytes,
      sync, replaced, &read);
}

}  // namespace quintavo
