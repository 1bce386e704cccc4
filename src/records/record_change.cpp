// SPDX-License-Identifier: GPL-3.0-or-later
#include "records/record_change.h"

#include <optional>

#include "platform/directory.h"
#include "platform/directory_lock.h"
#include "platform/held_directory.h"
#include "platform/io_error.h"
#include "platform/record_file.h"
#include "platform/record_removal.h"
#include "records/change_log.h"
#include "records/record_reader.h"

namespace quintavo {

namespace {

// The three outcomes are tried in turn: a record that read well, a failed read, and otherwise no
// record at all.
logged_contents contents_of(const record_read& stored) {
  if (const auto* record = stored.record()) return {logged_contents::kind::record, record->record};
  // Something stood there, opened or not: what was replaced was a record that did not read.
  if (stored.failure() != nullptr) return {logged_contents::kind::unreadable, {}};
  return {};
}

// Absolute where it can still be read; a removed directory has no path left.
std::string run_directory_for_log(const save_origin& origin) {
  if (const held_directory* held = held_directory::current(); held && held->path())
    return *held->path();
  try {
    return current_directory();
  } catch (const io_error&) {
    return std::string(origin.run_directory);
  }
}

// The weaker of two locks; one held by another and not waited for is gone without.
lock_state weaker(lock_state a, lock_state b) {
  if (a == lock_state::not_taken || b == lock_state::not_taken) return lock_state::not_taken;
  const auto without = [](lock_state s) {
    return s == lock_state::waited_out || s == lock_state::busy;
  };
  return without(a) || without(b) ? lock_state::waited_out : lock_state::held;
}

// The write of `bytes` over what the record held `before`, logged: a change when the bytes
// differ, and any failure. The change is logged before the signals held for the write are let
// through, so a run ended by one has logged what it saved.
// False where the file read is no longer as read (nothing written, nothing logged).
bool replace_logged(read_to_replace& read, const std::string& bytes, const save_origin& origin,
                    const directory_lock& lock,
                    directory_sync sync = directory_sync::after_rename) {
  const record_read& before = read.read;
  const std::string& file = before.file_name();
  const std::string directory = run_directory_for_log(origin);
  logged_save save{origin.by,
                   origin.program,
                   file,
                   directory,
                   contents_of(before),
                   parse_access_record(bytes).record,  // as it reads back
                   lock.state()};
  const bool changes = !before.fingerprint().holds(bytes);
  try {
    return replace_record_file(std::move(read.target), bytes, sync, [&](lock_state record_lock) {
             save.lock = weaker(lock.state(), record_lock);
             if (changes) log_change(save);
           }) == replace_result::replaced;
  } catch (const io_error& e) {
    log_failed_save(save, e);
    throw;
  }
}

// Whether the record as read now is what the caller holds it to: the read before, or the level
// and comment (or no record) a diff line's before gave.
bool still_as_expected(const record_read& now, const change_options& options) {
  if (options.read_before && !(now.fingerprint() == *options.read_before)) return false;
  if (options.digest_before && !(digest_of(now.fingerprint()) == *options.digest_before))
    return false;
  return options.expected == nullptr || holds_expected(now, *options.expected);
}

const directory_lock& lock_of(std::string_view record_name, const change_options& options,
                              std::optional<directory_lock>& own) {
  if (options.lock != nullptr) return *options.lock;
  return own.emplace(record_name, options.dry_run ? lock_mode::shared : lock_mode::exclusive);
}

}  // namespace

save_outcome save_access_record_if_unchanged(std::string_view record_name,
                                             const record_fingerprint& loaded, std::int16_t level,
                                             std::string_view comment, const save_origin& origin) {
  const directory_lock lock(record_name, lock_mode::exclusive);
  read_to_replace read = read_record_to_replace(record_name);
  if (!(read.read.fingerprint() == loaded) && !lock.directory_removed())
    return {save_result::changed_meanwhile, lock.state()};
  if (!replace_logged(read, format_access_record(level, comment), origin, lock))
    return {save_result::changed_meanwhile, lock.state()};
  return {save_result::saved, lock.state()};
}

save_outcome set_access_record(std::string_view record_name, std::optional<std::int16_t> level,
                               const std::optional<std::string>& comment, const save_origin& origin,
                               const change_options& options) {
  std::optional<directory_lock> own_lock;
  const directory_lock& lock = lock_of(record_name, options, own_lock);
  read_to_replace read = read_record_to_replace(record_name);
  const record_read& now = read.read;
  save_outcome outcome;
  outcome.lock = lock.state();
  const stored_record* stored = now.record();
  if (!still_as_expected(now, options)) {
    outcome.result = save_result::changed_meanwhile;
    outcome.record_file = now.file_name();
    return outcome;
  }
  if (!level || !comment) {
    if (const auto* failed = now.failure()) throw_read_failure(*failed);
    if (!level && !stored) throw io_error(dos_error::file_not_found, "opening " + now.file_name());
  }
  const std::int16_t new_level = level ? *level : stored->record.level;
  const std::string_view new_comment = comment  ? std::string_view(*comment)
                                       : stored ? std::string_view(stored->record.comment)
                                                : std::string_view();
  const std::string bytes = format_access_record(new_level, new_comment);
  outcome.record_file = now.file_name();
  outcome.before = contents_of(now);
  outcome.after = parse_access_record(bytes).record;
  if (now.fingerprint().holds(bytes) ||
      (options.same_record_unchanged && stored && stored->record == outcome.after)) {
    outcome.result = save_result::unchanged;
    // A copy made without extended attributes: the mark alone, bytes and inode kept.
    // As read under the lock, on the descriptor read.
    const std::optional<bool> hidden =
        stored != nullptr ? stored->hidden : record_file_hidden(outcome.record_file);
    if (hidden == false) {
      if (options.dry_run) {
        // What the run would do: a mark it could not give leaves the record unchanged.
        if (record_file_can_be_hidden(outcome.record_file))
          outcome.result = save_result::would_hide;
      } else if (hide_record_file(outcome.record_file)) {
        outcome.result = save_result::hidden;
        const std::string directory = run_directory_for_log(origin);
        logged_save save{origin.by,      origin.program, outcome.record_file, directory,
                         outcome.before, outcome.after,  outcome.lock};
        save.hidden_only = true;
        log_change(save);
      }
    }
  } else if (options.hidden_mark_only) {
    outcome.result = save_result::unchanged;
  } else if (options.dry_run) {
    outcome.result = save_result::would_save;
  } else {
    const bool replaced =
        replace_logged(read, bytes, origin, lock,
                       options.directory_sync_by_caller ? directory_sync::by_caller
                                                        : directory_sync::after_rename);
    outcome.result = replaced ? save_result::saved : save_result::changed_meanwhile;
  }
  return outcome;
}

save_outcome remove_access_record(std::string_view record_name, const save_origin& origin,
                                  const change_options& options) {
  std::optional<directory_lock> own_lock;
  const directory_lock& lock = lock_of(record_name, options, own_lock);
  const record_read now = read_record(record_name);
  save_outcome outcome;
  outcome.lock = lock.state();
  outcome.record_file = now.file_name();
  outcome.before = contents_of(now);
  if (!still_as_expected(now, options)) {
    outcome.result = save_result::changed_meanwhile;
    return outcome;
  }
  if (now.absent()) {
    outcome.result = save_result::unchanged;
    return outcome;
  }
  // Only what was read is removed: a directory stays, and so does a record no one here can read.
  if (now.cannot_be_opened()) throw io_error(now.failure()->number, now.failure()->place);
  if (options.dry_run) {
    outcome.result = save_result::would_remove;
    return outcome;
  }
  const std::string directory = run_directory_for_log(origin);
  logged_save save{origin.by, origin.program, outcome.record_file, directory, outcome.before,
                   {},        lock.state()};
  save.removed = true;
  // What a removal holds the entry to: the file as read, where one was opened.
  const file_identity* read_identity =
      now.fingerprint().exists ? &now.fingerprint().identity : nullptr;
  try {
    if (!remove_record_file(
            outcome.record_file,
            options.directory_sync_by_caller ? directory_sync::by_caller
                                             : directory_sync::after_rename,
            [&](lock_state) { log_change(save); }, read_identity)) {
      outcome.result = save_result::changed_meanwhile;
      return outcome;
    }
  } catch (const io_error& e) {
    log_failed_save(save, e);
    throw;
  }
  outcome.result = save_result::removed;
  return outcome;
}

}  // namespace quintavo
