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
std::string run_directory_for_log() {
  try {
    return current_directory();
  } catch (const io_error&) {
    return configured_run_directory();
  }
}

// The write of `bytes` over what the record held `before`, logged: a change when the bytes
// differ, and any failure.
save_outcome replace_logged(std::string_view record_name, const stored_record& before,
                            const std::string& bytes, const save_origin& origin,
                            bool lock_waited_out) {
  const std::string file =
      before.fingerprint.exists ? before.fingerprint.file_name : find_record_file(record_name);
  const std::string directory = run_directory_for_log();
  const logged_save save{origin.by,
                         origin.program,
                         file,
                         directory,
                         contents_of(before),
                         parse_access_record(bytes).record,  // as it reads back
                         lock_waited_out};
  try {
    replace_record_file(record_name, bytes);
  } catch (const io_error& e) {
    log_failed_save(save, e);
    throw;
  }
  if (!before.fingerprint.holds(bytes)) log_change(save);
  return {save_result::saved, lock_waited_out};
}

bool waited_out(const directory_lock& lock) { return lock.state() == lock_state::waited_out; }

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
  const stored_record now = read_stored_record(record_name, true, false, record_open::editor);
  if (!(now.fingerprint == loaded) && !lock.directory_removed())
    return {save_result::changed_meanwhile, waited_out(lock)};
  return replace_logged(record_name, now, format_access_record(level, comment), origin,
                        waited_out(lock));
}

save_outcome set_access_record(std::string_view record_name, std::int16_t level,
                               const std::optional<std::string>& comment,
                               const save_origin& origin) {
  const directory_lock lock(record_name, lock_mode::exclusive);
  const stored_record now = read_stored_record(record_name, true, false, record_open::strict);
  std::string kept;
  if (!comment) {
    now.throw_if_failed();
    if (now.record) kept = now.record->comment;
  }
  const std::string bytes = format_access_record(level, comment ? *comment : kept);
  if (now.fingerprint.holds(bytes)) return {save_result::unchanged, waited_out(lock)};
  return replace_logged(record_name, now, bytes, origin, waited_out(lock));
}

}  // namespace quintavo
