// SPDX-License-Identifier: GPL-3.0-or-later
// Record files beside the programs: found ignoring case, read as a stream, replaced whole.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/bounded_lock.h"
#include "platform/byte_source.h"
#include "platform/record_entry.h"
#include "platform/save_way.h"
#include "platform/unique_fd.h"

namespace quintavo {

// The entry that stands for `name`: `name` itself when it exists (exact spelling first), else
// the entry of the same directory whose name matches it ignoring case (the smallest, when
// several do), else `name`.
// Only a name missing as written costs a lookup ignoring case, in the case index (case_index.h),
// which sees every change another process completed before the lookup.
std::string find_record_file(std::string_view name);

// What stands under the name found for `name`, as a reader meets it (record_entry.h).
record_entry record_entry_kind(std::string_view name);

// Whether other entries of the directory of `found` (a record file's own name, as found) differ
// from it only in case: from the walk's index where one holds the directory, else from the case
// index.
bool record_file_has_case_twins(std::string_view found);

// Whether the file found for `name` carries the hidden attribute (hidden_attribute in
// file_attributes.h); nullopt where it cannot be told.
std::optional<bool> record_file_hidden(std::string_view name);

// A record is a few hundred bytes: no read goes past this many, however large the file.
inline constexpr std::size_t record_read_bound = 4096;

// What tells one state of a file from another without reading it: which file it is, its size,
// and its modification and change times (any write, truncation, rename over or chmod moves one).
struct file_identity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modified_seconds = 0;
  std::int64_t modified_nanoseconds = 0;
  std::int64_t changed_seconds = 0;
  std::int64_t changed_nanoseconds = 0;

  file_identity() = default;
  explicit file_identity(const struct stat& st);
  friend bool operator==(const file_identity&, const file_identity&) = default;
};

// Gives the regular file found for `name` the hidden attribute alone, its bytes and inode kept
// (a copy made without extended attributes lost it). True when the file now reads as hidden;
// false when it cannot be opened or the attribute was refused, which is ignored as any
// attribute change is.
bool hide_record_file(std::string_view name);

class record_file_reader final : public byte_source {
 public:
  // Opens the file found for a name (opening, below); with lock_wait::none a file whose lock
  // another process holds is opened but not read (opening::busy).
  struct opening;
  static opening open(std::string_view name, lock_wait wait = lock_wait::within_budget);

  ~record_file_reader() override;
  // The bytes read so far move with the reader: held inline, a reader costs no allocation.
  record_file_reader(record_file_reader&& other) noexcept;
  record_file_reader& operator=(record_file_reader&&) = delete;
  record_file_reader(const record_file_reader&) = delete;
  record_file_reader& operator=(const record_file_reader&) = delete;

  // The errno of a failed close, or 0.
  int close();

  // Reads on to where the reads stop, past what a parser wanted.
  void read_to_end() {
    while (peek() >= 0) pos_ = end_;
  }
  // Every byte read so far, from the first: a record's reads all land in one buffer.
  std::string_view bytes_read() const noexcept { return {buffer_, read_}; }

  // The file's own name, as found. Reads stop at its size as fstat gave it (the end a read of
  // this very file would meet) or at record_read_bound.
  const std::string& name() const noexcept { return name_; }
  // The file as it was once the reader's shared lock was held.
  const file_identity& identity() const noexcept { return identity_; }
  // Whether the file is longer than record_read_bound: its end is never read.
  bool beyond_bound() const noexcept { return identity_.size > record_read_bound; }
  // Whether the file carries the hidden attribute (hidden_attribute in file_attributes.h), read
  // from the descriptor held; the file system's kind is asked once for the records of a device.
  // nullopt for a file read through a link: a save replaces the link, never marks what it names.
  std::optional<bool> hidden() const;
  // Whether other entries of its directory differ from its name only in case, where the walk's
  // index that found it told (record_file_has_case_twins asks no one else); nullopt otherwise.
  std::optional<bool> case_twins() const noexcept { return case_twins_; }

 private:
  record_file_reader(unique_fd fd, std::string name, const struct stat& st)
      : fd_(std::move(fd)), name_(std::move(name)), identity_(st) {}
  void refill() override;
  // False when another process holds the file's lock and `wait` waits for none.
  bool lock_to_read(lock_wait wait);

  unique_fd fd_;
  std::string name_;
  file_identity identity_;
  bool through_link_ = false;
  std::optional<bool> case_twins_;
  std::size_t read_ = 0;  // bytes read so far, at most record_read_bound
  char buffer_[record_read_bound];
};

// What a read met in a record's place, handed to the replace that follows it under the same
// lock, so that the replace acts on the very file that was read and looks nothing up by name
// again: the entry's name as found, its status (a regular file's own, taken on the descriptor
// read; a followed link's lstat), the end of a followed link held open, and the file as read.
// Only a regular file read fills it; for anything else the replace finds the record by name.
struct record_target {
  std::string path;
  std::optional<struct stat> status;
  std::optional<followed_entry> through;
  file_identity read;
  bool absent = false;  // the read met no entry at all: a new record is made only where none is
};

// What opening the file found for a name (exact spelling first, else ignoring case) met.
// Only a regular file is opened (a symbolic link the link rule follows to one counts); the type
// is checked before the open and again on the descriptor, so no device or pipe is ever opened.
struct record_file_reader::opening {
  std::optional<record_file_reader> file;     // the regular file, open, shared-locked
  record_entry kind = record_entry::missing;  // what stood there
  int error = 0;      // a DOS number when something stood there that cannot be read
  std::string place;  // of the error: "opening NAME", with what it is when no regular file
  std::string name;   // the entry's name as found, or the name asked for when there is none
  bool busy = false;  // another process held the file's lock, and the open waited for none
  // The entry opened, for a replace of what was read (record_target; its `read` is the file's).
  std::optional<struct stat> status;
  std::optional<followed_entry> through;
};

// Replaces the file found for `name` with `bytes`, with the hidden attribute alone. Where a
// rename keeps everything a reader sees of the record (the directory is writable, the record
// has one link, and its owner, group, mode, ACLs and every other extended attribute can be
// given to the new file), it is written to a temporary file in the same directory and renamed
// over it (see temp_file.h), so on failure (io_error) or a signal the old file stays whole and
// no temporary file is left. Otherwise the record is rewritten in place (cut, written, synced,
// hidden) under an exclusive lock of the descriptor it writes (a reader takes a shared one on
// its own), with the signals held meanwhile: a crash or SIGKILL can leave it short. A symbolic
// link the link rule follows (link_trust.h) to a regular file is saved through, that file
// rewritten in place; any other link named like the record is replaced, never followed.
// After a rename the directory is synced, unless the caller saves many records and syncs it
// once at the end (directory_sync::by_caller, then sync_record_directory).
// `replaced` runs once the record holds the new bytes, before the signals held for the
// replace are let through, with the state of the record's own lock (held for a rename).
enum class directory_sync { after_rename, by_caller };
using replaced_callback = std::function<void(lock_state record_lock)>;
void replace_record_file(std::string_view name, std::string_view bytes,
                         directory_sync sync = directory_sync::after_rename,
                         const replaced_callback& replaced = {});

// The same for the record a read under the caller's lock met (`target`), without looking it up
// again: a rename replaces that entry; a rewrite in place (a followed link's end, by the
// descriptor held) writes only the file read. Nothing is written (not_as_read) where that file
// is no longer as read (for a rewrite, under the record's own lock; for a rename, just before
// it), or a followed link leads elsewhere now.
enum class replace_result { replaced, not_as_read };
replace_result replace_record_file(record_target target, std::string_view bytes,
                                   directory_sync sync = directory_sync::after_rename,
                                   const replaced_callback& replaced = {});

// Which way a save of the file found for `name` takes (replace_record_file goes by it, see
// save_way.h), and whether this caller may take it.
struct save_way_check {
  save_way way = save_way::create;
  // Why this caller cannot take that way, as --check says it ("cannot be rewritten in place:
  // not writable for you"); empty when it can. What no check foresees (a full disk, a
  // read-only mount, an I/O error) is left to the save.
  std::string refused;
  // What an in-place rewrite could put back after a failed write (save_way.h); a refusal of its
  // own, worded where the records' words are, when it is not the old bytes.
  old_bytes_kept old_bytes = old_bytes_kept::kept;
};
// Asked before a batch's first write: the way, tested for this caller with its effective ids
// (faccessat AT_EACCESS), the sticky directory rule, and whether the owner can read the saved
// record (its mode then the old one with owner read and write, which only its owner or root
// may give it).
save_way_check check_save_way(std::string_view name);

// Syncs the directory that holds the file `name`, so that the renames made in it last; throws
// io_error at "syncing directory DIR". A directory that cannot be opened is left as it is.
void sync_record_directory(std::string_view name);

// Set only by tests.
struct record_file_test_hooks {
  // Called inside a replace between the temporary file's last write and the rename.
  static void (*before_rename)();
};

}  // namespace quintavo
