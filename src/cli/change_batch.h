// The records a script changes in one run (--set over every match, --apply over its rows): each
// through the compare-and-replace under the run directory's lock, logged, and said as a diff
// line when asked; the run directory synced once at the end. The run directory's lock is taken
// once for the records of about a millisecond (lock_window), not once a record: another
// writer waits no longer than that and the record under way. From the end of the first save of
// such a window to its end the signals stay held (each save is logged as it ends, before they
// are let through), so the saves after it cost no hold of their own; a signal that comes
// meanwhile ends the run once the save under way is whole and logged.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/list.h"
#include "cli/messages.h"
#include "platform/directory_lock.h"
#include "platform/held_directory.h"
#include "platform/signals.h"
#include "records/change_log.h"
#include "records/record_change.h"
#include "records/stored_record.h"

namespace quintavo {

// How long a batch goes on beginning records under one take of the run directory's lock.
inline constexpr std::chrono::microseconds lock_window{1000};

// What a batch says, and whether it writes.
struct change_style {
  bool dry_run = false;                    // write nothing; say what would change, as --diff does
  bool diff = false;                       // one line per changed record
  list_format format = list_format::text;  // of the diff lines: text or json
  bool utf8 = true;                        // text: glyphs; otherwise \xNN escapes
  // A record that reads as the level and comment to write stays as it is, in whatever bytes
  // (--apply of a list); otherwise only the very bytes are no change.
  bool same_record_unchanged = false;
  // With dry_run: status 1 when something would change (0 when nothing would); a failure keeps
  // its own status.
  bool exit_code = false;
};

// "PROGRAM RECORD: level 4 -> 9, comment "old" -> "new"": only the parts that change, "none"
// for a record there was none of ("unreadable" for one that could not be read), and, for a
// record whose bytes change but not its level or comment, "rewritten"; for one given the hidden
// attribute alone, "hidden, level N and comment "C" as they were". Quotes and backslashes of a
// comment are escapes (\x22, \x5C), as are what the text format cannot show.
std::string diff_text(std::string_view program, std::string_view record,
                      const logged_contents& before, const access_record& after, bool utf8,
                      bool hidden_only = false);
// {"program":..,"record":..,"before":{"level":..,"comment":..} or null,"after":{..}}: names and
// comments as their glyphs, as --list writes them; "hidden_only":true after them for a record
// given the hidden attribute alone.
std::string diff_json(std::string_view program, std::string_view record,
                      const logged_contents& before, const access_record& after,
                      bool hidden_only = false);
// A record removed: "PROGRAM RECORD: level 4 -> none, comment "old" -> none" (with "-" for a
// record without a program), and in JSON its "after" null (and its "program" null for none).
std::string removal_diff_text(std::string_view program, std::string_view record,
                              const logged_contents& before, bool utf8);
std::string removal_diff_json(std::string_view program, std::string_view record,
                              const logged_contents& before);

class change_batch {
 public:
  change_batch(const std::string& run_directory, std::string_view by, const change_style& style,
               std::FILE* out);
  ~change_batch() = default;
  change_batch(const change_batch&) = delete;
  change_batch& operator=(const change_batch&) = delete;
  change_batch(change_batch&&) = delete;
  change_batch& operator=(change_batch&&) = delete;

  // Changes the record of `program` (in the current directory, the run directory): the level
  // and comment given, the stored ones kept where none is. False once a save has failed: the
  // batch stops there, and finish() says so.
  // With `hidden_mark_only`, a record that holds the bytes already is given the hidden attribute
  // alone and any other is left as it is.
  // With `read_before`, only while the record still holds what was read then: otherwise nothing
  // is written and the record is one of changed_meanwhile().
  // With `expected`, only while the record holds the level and comment (or no record) it gives.
  bool change(const std::string& program, std::optional<std::int16_t> level,
              const std::optional<std::string>& comment, bool hidden_mark_only = false,
              const record_fingerprint* read_before = nullptr,
              const expected_record* expected = nullptr);

  // Removes the record `record_name` of `program` (empty for a record without one), as
  // remove_access_record does; false once a removal or save has failed, as change().
  bool remove(const std::string& program, const std::string& record_name,
              const expected_record* expected = nullptr,
              const record_fingerprint* read_before = nullptr);

  // The record files saved so far, in the order saved.
  const std::vector<std::string>& saved() const noexcept { return saved_; }

  // The record files that changed since they were read, in the order met.
  const std::vector<std::string>& changed_meanwhile() const noexcept { return changed_meanwhile_; }

  // Syncs the run directory when a record was renamed into it. Status 0; or the failure's
  // number with "RECORD not saved: ..." and the records already saved. A save without the lock
  // is said once for the run (run_notes.h). A diff line that cannot be written (a closed pipe,
  // a full disk) stops the batch as a failed save does, with "the output failed: writing ..."
  // and its errno's number.
  mode_outcome finish();

 private:
  held_directory held_;  // the run directory, the current one: its lock, kind and name once
  const std::string& run_directory_;
  std::string_view by_;
  change_style style_;
  std::FILE* out_;
  std::vector<std::string> saved_;              // record files, in the order saved
  std::vector<std::string> removed_;            // record files, in the order removed
  std::size_t would_change_ = 0;                // of a dry run
  std::vector<std::string> changed_meanwhile_;  // not saved over
  std::optional<mode_outcome> failed_;
  std::optional<mode_outcome> output_failed_;  // a diff line that could not be written
  // After held_, whose descriptor it locks: let go of before the directory is.
  std::optional<directory_lock> lock_;
  std::chrono::steady_clock::time_point lock_taken_;
  std::optional<held_signals> hold_;  // from the first save of the window on

  std::string_view output_name() const;
  // What follows a record's outcome: its diff line when one is asked for. False when that line
  // cannot be written.
  bool said(const std::string& program, const save_outcome& outcome);
  void failed(const std::string& record_name, const io_error& e, std::string_view not_done);
  // The lock for the next record: the one held while its window lasts, else a new take.
  const directory_lock& lock_for(const std::string& record_name);
  // Lets go of the lock, then of the signals held.
  void end_window() noexcept;
};

}  // namespace quintavo
