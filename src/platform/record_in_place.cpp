// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/record_in_place.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/directory.h"
#include "platform/directory_lock.h"
#include "platform/failure.h"
#include "platform/file_attributes.h"
#include "platform/io_error.h"
#include "platform/path_parts.h"
#include "platform/save_way.h"
#include "platform/signals.h"
#include "platform/unique_fd.h"
#include "platform/write_all.h"

namespace quintavo {

void write_record_bytes(int fd, std::string_view bytes, const std::string& path) {
  if (const int err = write_all(fd, bytes); err != 0) throw_failure(err, "writing ", path);
}

namespace {

// Opens the record to rewrite it: by its name, or, `through` a followed link, by the link's end
// (a file this caller may write only as the link's owners could).
unique_fd open_to_rewrite(const std::string& path, const followed_entry* through, int flags) {
  if (!through) return unique_fd(::open(path.c_str(), flags | O_NOFOLLOW));
  if (const auto why = link_end_closed_to_writing(*through))
    throw io_error(dos_error::access_denied, "rewriting " + path + " (" + std::string(*why) + ")");
  return open_link_end(*through, flags);
}

// The record's old bytes, read through the descriptor the rewrite holds; none where it cannot be
// read (opened for writing only) or is longer than a reader reads.
std::optional<std::string> old_contents(int fd, const struct stat& st) {
  if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > record_read_bound)
    return std::nullopt;
  std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::pread(fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    got += static_cast<std::size_t>(n);
  }
  return bytes;
}

// After a failed write, the old bytes written back from the start (the failed write moved the
// offset) and synced; whether that succeeded.
bool put_back(int fd, const std::optional<std::string>& old) {
  if (!old || ::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0) return false;
  return write_all(fd, *old) == 0 && ::fsync(fd) == 0;
}

// The record rewritten where it stands, as a record was always saved: cut to length zero,
// written, synced, then hidden. Not crash-safe, but it keeps the file itself, with its links,
// owner, ACLs and every attribute, and needs no right to the directory. Readers lock the
// descriptor they read shared, so none of them sees it short. A failed write puts the old bytes
// back; after a failed sync no one can tell what the disk holds, and the failure says so. A
// record `through` a followed link is the file the link ends at, so the link and that file's
// owner and mode stay.
}  // namespace

bool rewrite_in_place(const std::string& path, std::string_view bytes, file_system_kind kind,
                      const replaced_callback& replaced, const followed_entry* through,
                      const file_identity* as_read) {
  const std::string place = "rewriting " + path;
  // Non-blocking, so that a pipe put there meanwhile cannot hang the open; for reading too
  // where it may, so that the old bytes can be put back.
  constexpr int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  unique_fd fd = open_to_rewrite(path, through, O_RDWR | flags);
  if (!fd && errno == EACCES) fd = open_to_rewrite(path, through, O_WRONLY | flags);
  if (!fd) throw_last_failure(place, "", missing::path);
  struct stat now;
  if (::fstat(fd.get(), &now) != 0) throw_last_failure(place, "");
  if (!S_ISREG(now.st_mode)) throw io_error(dos_error::access_denied, place);
  struct stat directory {};
  if (through) directory = through->holder;
  if (through || ::stat(directory_argument(split_path(path).directory), &directory) == 0) {
    if (const auto why = planted_hard_link(now, directory))
      throw io_error(dos_error::access_denied,
                     "rewriting " + path + " (" + std::string(*why) + ")");
  }
  if (!owner_can_read_once_saved(now))
    throw io_error(dos_error::access_denied, place + " (its owner could not read it once saved)");
  // A reader of this very file waits on its shared lock for the rewrite to end.
  const lock_state lock = lock_bounded(fd.get(), lock_mode::exclusive, lock_target::record);
  // Under the lock, as no other writer changes it now.
  if (::fstat(fd.get(), &now) != 0) throw_last_failure(place, "");
  if (as_read && !(file_identity(now) == *as_read)) return false;
  const std::optional<std::string> old = old_contents(fd.get(), now);
  // From the cut to the close the record is short: a signal waits for it to be whole again.
  const held_signals hold;
  if (::ftruncate(fd.get(), 0) != 0) throw_last_failure(place, "");
  try {
    write_record_bytes(fd.get(), bytes, path);
  } catch (const io_error& e) {
    if (put_back(fd.get(), old))
      throw io_error(e.number(), e.place() + " (the old contents put back)");
    throw io_error(e.number(), e.place() + " (the old contents not put back: contents unknown)",
                   contents_left::unknown);
  }
  if (::fsync(fd.get()) != 0)
    throw io_error(dos_error_from_errno(errno), "syncing " + path + " (contents unknown)",
                   contents_left::unknown);
  // Saved is readable by its owner; where the mode is not ours to change, a batch refused it.
  if (saved_mode(now.st_mode) != now.st_mode)
    (void)::fchmod(fd.get(), saved_mode(now.st_mode & 07777));
  set_hidden_attribute(fd.get(), kind);
  if (const int err = fd.close(); err != 0) throw_failure(err, "closing ", path);
  if (replaced) replaced(lock);
  return true;
}

}  // namespace quintavo
