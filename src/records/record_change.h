// SPDX-License-Identifier: GPL-3.0-or-later
// Saving and removing for an operator while others may write too: under the run directory's
// lock, the record read again and compared with what the operator saw, and every change written
// to the system log. The lock only ever delays (lock_wait_bound at most), never refuses.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/directory_lock.h"
#include "records/access_record.h"
#include "records/change_log.h"
#include "records/expected_record.h"
#include "records/read_digest.h"
#include "records/stored_record.h"

namespace quintavo {

// Who saves, for the log.
struct save_origin {
  std::string_view by;                  // "editor", "set", "apply", "edit", "browse" or "remove"
  std::string_view program;             // the program file the record belongs to
  std::string_view run_directory = {};  // as named, for a directory removed meanwhile
};

enum class save_result {
  saved,
  would_save,         // a dry run: the record would be written
  unchanged,          // the record already held these bytes; nothing written
  hidden,             // it held these bytes, not hidden: given the hidden attribute alone
  would_hide,         // a dry run: it would be given the hidden attribute alone
  changed_meanwhile,  // another program changed the record; nothing written
  removed,            // the record is gone
  would_remove,       // a dry run: the record would be removed
};

struct save_outcome {
  save_result result = save_result::saved;
  lock_state lock = lock_state::held;  // of the run directory, when the record was read
  // Of set_access_record: the record's own file name, what it held before and what it holds
  // after (or would hold, as it reads back).
  std::string record_file = {};
  logged_contents before = {};
  access_record after = {};
};

// How set_access_record works.
struct change_options {
  // Reads and compares under the shared lock only: nothing written, nothing logged.
  bool dry_run = false;
  // Many records in one run: the caller syncs the run directory once, at the end of the batch
  // (sync_record_directory), rather than after each rename.
  bool directory_sync_by_caller = false;
  // A record that reads as the level and comment to write is no change, in whatever bytes.
  bool same_record_unchanged = false;
  // Only the hidden attribute of a record that holds the bytes already; other bytes are left as
  // they are (unchanged), as a row that keeps every part of a record asks.
  bool hidden_mark_only = false;
  // The record as read before (its read_record's fingerprint): when it holds anything else now,
  // nothing is written (changed_meanwhile).
  const record_fingerprint* read_before = nullptr;
  // The same held as the digest of that fingerprint, by a writer that keeps many reads.
  const read_digest* digest_before = nullptr;
  // The level and comment the record must hold now (or no record): otherwise nothing is written
  // (changed_meanwhile).
  const expected_record* expected = nullptr;
  // The run directory's lock as the caller holds it across several records (exclusive, or
  // shared for a dry run); none: the record takes one of its own.
  const directory_lock* lock = nullptr;
};

// The editor's confirmation: when the record still holds what `loaded` (the fingerprint of the
// editor's read_record) saw, replaces it as
// save_access_record does (with the same bytes too) and logs it if its bytes change; otherwise
// writes nothing (changed_meanwhile). A record whose directory has been removed is saved, and
// fails as before. Throws io_error as save_access_record, after logging the failure.
save_outcome save_access_record_if_unchanged(std::string_view record_name,
                                             const record_fingerprint& loaded, std::int16_t level,
                                             std::string_view comment, const save_origin& origin);

// --set and --apply: the stored level and comment stay where `level` or `comment` is none,
// decided from the record as it is under the exclusive lock of the write; nothing is written
// when the record already holds the bytes (unchanged), but a record that holds them and is not
// hidden is given the hidden attribute alone (hidden, logged). Throws the record's
// io_error when a part of it is to stay and it cannot be read (2, at "opening NAME", for a
// level to keep of a record there is none of), and as save_access_record, after logging a
// failed save.
save_outcome set_access_record(std::string_view record_name, std::optional<std::int16_t> level,
                               const std::optional<std::string>& comment, const save_origin& origin,
                               const change_options& options = {});

// Every removal (--remove, a row of --apply whose after is null, an undo): the record unlinked and
// the run directory synced (unless options.directory_sync_by_caller), logged as a change to none,
// where it still holds what options.read_before or options.expected say (else changed_meanwhile).
// No record there: unchanged. A dry run reads under the shared lock and says would_remove. Throws
// the read's io_error for something in the record's place that cannot be opened (a directory, a
// record the caller may not read), and io_error at "removing NAME" after logging the failure.
save_outcome remove_access_record(std::string_view record_name, const save_origin& origin,
                                  const change_options& options = {});

}  // namespace quintavo
