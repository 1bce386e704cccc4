// Record files beside the programs: found ignoring case, read as a stream, replaced whole.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/byte_source.h"
#include "platform/unique_fd.h"

namespace quintavo {

// The entry that stands for `name`: `name` itself when it exists (exact spelling first), else
// the entry of the same directory whose name matches it ignoring case (the smallest, when
// several do), else `name`.
// Only a name missing as written costs a lookup ignoring case, in the case index (case_index.h),
// which sees every change another process completed before the lookup.
std::string find_record_file(std::string_view name);

// What stands under the name found for `name` as an open meets it: a symbolic link counts as
// what it names.
enum class record_entry { missing, regular_file, directory, pipe, device, socket, broken_link };
record_entry record_entry_kind(std::string_view name);

// Whether the file found for `name` carries the hidden attribute (hidden_attribute in
// file_attributes.h); nullopt where it cannot be told.
std::optional<bool> record_file_hidden(std::string_view name);

// Gives the regular file found for `name` the hidden attribute alone, its bytes and inode kept
// (a copy made without extended attributes lost it). True when the file now reads as hidden;
// false when it cannot be opened or the attribute was refused, which is ignored as any
// attribute change is.
bool hide_record_file(std::string_view name);

class record_file_reader final : public byte_source {
 public:
  // The file found for `name`, open for reading; nullptr when it cannot be opened or is not a
  // regular file (a directory, a device, a pipe).
  static std::unique_ptr<record_file_reader> open(std::string_view name);

  // As open, but nullptr only when no entry of that name exists, even ignoring case; an entry
  // that cannot be opened throws io_error at "opening NAME" (5 for one that is not a regular
  // file, else the number of the failed open).
  static std::unique_ptr<record_file_reader> open_existing(std::string_view name);

  ~record_file_reader() override;
  record_file_reader(const record_file_reader&) = delete;
  record_file_reader& operator=(const record_file_reader&) = delete;

  // The errno of a failed close, or 0.
  int close();

  // The file's own name, as found.
  const std::string& name() const noexcept { return name_; }

 private:
  record_file_reader(unique_fd fd, std::string name) : fd_(std::move(fd)), name_(std::move(name)) {}
  void refill() override;

  unique_fd fd_;
  std::string name_;
  char buffer_[4096];
};

// Replaces the file found for `name` with `bytes`, with the hidden attribute alone. Where a
// rename keeps everything a reader sees of the record (the directory is writable, the record
// has one link, and its owner, group, mode, ACLs and every other extended attribute can be
// given to the new file), it is written to a temporary file in the same directory and renamed
// over it (see temp_file.h), so on failure (io_error) or a signal the old file stays whole and
// no temporary file is left. Otherwise the record is rewritten in place (cut, written, synced,
// hidden), with the signals held meanwhile: a crash or SIGKILL can leave it short. A symbolic
// link named like the record is always replaced, never followed.
// After a rename the directory is synced, unless the caller saves many records and syncs it
// once at the end (directory_sync::by_caller, then sync_record_directory).
enum class directory_sync { after_rename, by_caller };
void replace_record_file(std::string_view name, std::string_view bytes,
                         directory_sync sync = directory_sync::after_rename);

// Syncs the directory that holds the file `name`, so that the renames made in it last; throws
// io_error at "syncing directory DIR". A directory that cannot be opened is left as it is.
void sync_record_directory(std::string_view name);

// Set only by tests.
struct record_file_test_hooks {
  // Called inside a replace between the temporary file's last write and the rename.
  static void (*before_rename)();
};

}  // namespace quintavo
