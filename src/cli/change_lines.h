// SPDX-License-Identifier: GPL-3.0-or-later
// A script's batch (--set, --apply, --edit): the records changed through change_batch, each
// said as a diff line when asked, and the run's outcome naming what was saved and what failed.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/list.h"
#include "cli/messages.h"
#include "records/change_batch.h"
#include "records/change_log.h"
#include "records/failure_words.h"
#include "records/record_change.h"
#include "records/stored_record.h"

namespace quintavo {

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

// "RECORD changed since SINCE: not saved" ("not removed"): a record left as it is because it no
// longer holds what its check found.
std::string changed_meanwhile_line(std::string_view record, std::string_view since,
                                   record_write write);

// The batch's outcome with `conflicts` first, a line for each record not written because it
// changed since its check: status 1 where the batch's was 0.
mode_outcome with_conflicts(mode_outcome outcome, std::string conflicts);

class reported_batch {
 public:
  reported_batch(const std::string& run_directory, std::string_view by, const change_style& style,
                 std::FILE* out);

  // Changes the record of `program` as change_batch::change does, and writes its diff line.
  // False once a save or a line has failed, or a stop was pending: the batch stops there, and
  // finish() says so.
  bool change(const std::string& program, std::optional<std::int16_t> level,
              const std::optional<std::string>& comment, bool hidden_mark_only = false,
              const read_digest* read_before = nullptr, const expected_record* expected = nullptr);

  // Removes the record `record_name` of `program` (empty for a record without one) as
  // change_batch::remove does, and writes its diff line; false as change() is.
  bool remove(const std::string& program, const std::string& record_name,
              const expected_record* expected = nullptr, const read_digest* read_before = nullptr);

  // The record files saved so far, in the order saved.
  const record_names& saved() const noexcept { return batch_.saved(); }
  // The record files that changed since they were read, in the order met.
  const std::vector<std::string>& changed_meanwhile() const noexcept {
    return batch_.changed_meanwhile();
  }

  // Syncs the run directory when a record was renamed into it or removed from it. Status 0 (1
  // for a dry run with exit_code that would change something); or the failure's number with
  // "RECORD not saved: ..." ("not removed") and the records already saved and removed. A save
  // without the lock is said once for the run (run_notes.h). A diff line that cannot be written (a
  // closed pipe, a full disk) stops the batch as a failed save does, with "the output failed:
  // writing ..." and its errno's number.
  mode_outcome finish();

 private:
  change_style style_;
  std::FILE* out_;
  change_batch batch_;
  std::size_t would_change_ = 0;               // of a dry run
  std::optional<mode_outcome> output_failed_;  // a diff line that could not be written

  std::string_view output_name() const;
  // The diff line of a record's outcome, when it changed and one is asked for. False when
  // that line cannot be written.
  bool said(const std::string& program, const save_outcome& outcome);
};

}  // namespace quintavo
