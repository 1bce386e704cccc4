#include "records/record_change.h"

#include "platform/directory.h"
#include "platform/directory_lock.h"
#include "platform/io_error.h"
#include "platform/record_file.h"
#include "records/change_log.h"
#include "records/program_files.h"
#include "records/record_reader.h"

namespace quintavo {

namespace {

logged_contents contents_of(const stored_record& stored) {
  if (!stored.fingerprint.exists) return {};
  if (!stored.record) return {logged_contents::kind::unreadable, {}};
  return {logged_contents::kind::record, *stored.record};
}

// Absolute where it can still be read; a removed directory has no path left.
std::string run_directory_for_log(const save_origin& origin) {
  try {
    return current_directory();
  } catch (const io_error&) {
    return origin.run_directory.empty() ? configured_run_directory()
                                        : std::string(origin.run_directory);
  }
}

std::string file_of(std::string_view record_name, const stored_record& before) {
  return before.fingerprint.exists ? before.fingerprint.file_name : find_record_file(record_name);
}

// The write of `bytes` over what the record held `before`, logged: a change when the bytes
// differ, and any failure.
void replace_logged(std::string_view record_name, const stored_record& before,
                    const std::string& bytes, const save_origin& origin, const directory_lock& lock,
                    directory_sync sync = directory_sync::after_rename) {
  const std::string file = file_of(record_name, before);
  const std::string directory = run_directory_for_log(origin);
  const logged_save save{origin.by,
                         origin.program,
                         file,
                         directory,
                         contents_of(before),
                         parse_access_record(bytes).record,  // as it reads back
                         lock.state() == lock_state::waited_out};
  try {
    replace_record_file(record_name, bytes, sync);
  } catch (const io_error& e) {
    log_failed_save(save, e);
    throw;
  }
  if (!before.fingerprint.holds(bytes)) log_change(save);
}

}  // namespace

loaded_access_record load_access_record_to_edit(std::string_view record_name) {
  stored_record stored = read_stored_record(record_name, true, true, record_open::editor);
  stored.throw_if_failed();
  return {std::move(stored.record), std::move(stored.fingerprint)};
}

save_outcome save_access_record_if_unchanged(std::string_view record_name,
                                             const record_fingerprint& loaded, std::int16_t level,
                                             std::string_view comment, const save_origin& origin) {
  const directory_lock lock(record_name, lock_mode::exclusive);
  const bool waited_out = lock.state() == lock_state::waited_out;
  const stored_record now = read_stored_record(record_name, true, false, record_open::editor);
  if (!(now.fingerprint == loaded) && !lock.directory_removed())
    return {save_result::changed_meanwhile, waited_out};
  replace_logged(record_name, now, format_access_record(level, comment), origin, lock);
  return {save_result::saved, waited_out};
}

save_outcome set_access_record(std::string_view record_name, std::optional<std::int16_t> level,
                               const std::optional<std::string>& comment, const save_origin& origin,
                               const change_options& options) {
  const directory_lock lock(record_name,
                            options.dry_run ? lock_mode::shared : lock_mode::exclusive);
  const stored_record now = read_stored_record(record_name, true, false, record_open::strict);
  save_outcome outcome;
  outcome.lock_waited_out = lock.state() == lock_state::waited_out;
  if (options.read_before && !(now.fingerprint == *options.read_before)) {
    outcome.result = save_result::changed_meanwhile;
    outcome.record_file = file_of(record_name, now);
    return outcome;
  }
  if (!level || !comment) {
    now.throw_if_failed();
    if (!level && !now.record)
      throw io_error(dos_error::file_not_found, "opening " + file_of(record_name, now));
  }
  const std::int16_t new_level = level ? *level : now.record->level;
  const std::string_view new_comment = comment      ? std::string_view(*comment)
                                       : now.record ? now.record->comment
                                                    : std::string_view();
  const std::string bytes = format_access_record(new_level, new_comment);
  outcome.record_file = file_of(record_name, now);
  outcome.before = contents_of(now);
  outcome.after = parse_access_record(bytes).record;
  if (now.fingerprint.holds(bytes)) {
    outcome.result = save_result::unchanged;
    // A copy made without extended attributes: the mark alone, bytes and inode kept.
    if (record_file_hidden(outcome.record_file) == false) {
      if (options.dry_run) {
        outcome.result = save_result::would_hide;
      } else if (hide_record_file(outcome.record_file)) {
        outcome.result = save_result::hidden;
        const std::string directory = run_directory_for_log(origin);
        logged_save save{origin.by,      origin.program, outcome.record_file,    directory,
                         outcome.before, outcome.after,  outcome.lock_waited_out};
        save.hidden_only = true;
        log_change(save);
      }
    }
  } else if (options.hidden_mark_only) {
    outcome.result = save_result::unchanged;
  } else if (options.dry_run) {
    outcome.result = save_result::would_save;
  } else {
    replace_logged(record_name, now, bytes, origin, lock,
                   options.directory_sync_by_caller ? directory_sync::by_caller
                                                    : directory_sync::after_rename);
    outcome.result = save_result::saved;
  }
  return outcome;
}

}  // namespace quintavo
