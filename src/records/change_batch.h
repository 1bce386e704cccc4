// SPDX-License-Identifier: GPL-3.0-or-later
// The records one run changes together (--set over every match, --apply and --edit over their
// rows, the browse screen's marked rows): each through the compare-and-replace under the run
// directory's lock, logged; the run directory synced once at the end. The lock is taken once
// for the records of about a millisecond (lock_window), not once a record: another writer
// waits no longer than that and the record under way. From the end of the first save of such a
// window to its end the signals stay held (each save is logged as it ends, before they are let
// through). Before every save a pending INT, TERM or HUP is looked at: at most the save under
// way completes.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/directory_lock.h"
#include "platform/held_directory.h"
#include "platform/io_error.h"
#include "platform/signals.h"
#include "records/record_change.h"
#include "records/record_names.h"
#include "records/stored_record.h"

namespace quintavo {

// How long a batch goes on beginning records under one take of the run directory's lock.
inline constexpr std::chrono::microseconds lock_window{1000};

// What a batch does after a save failed: stops there (a script's run, whose status names it),
// or goes on with the other records (a screen, which names the failures and keeps the marks).
enum class after_failed_save { stop, go_on };

// How long the signals stay held: through a lock window (a run whose handlers end it by the
// signal), or from the start to finish() (a screen whose handlers only set a flag it reads once
// the batch is done, so that a stop found pending ends the batch before the next save).
enum class signals_held { in_window, whole_batch };

struct batch_style {
  bool dry_run = false;  // write nothing; the outcomes say what would change
  // A record that reads as the level and comment to write stays as it is, in whatever bytes
  // (--apply of a list); otherwise only the very bytes are no change.
  bool same_record_unchanged = false;
  after_failed_save after_failure = after_failed_save::stop;
  signals_held held = signals_held::in_window;
  // Off where the caller writes a line after each save: the window ends at each of them.
  bool hold_in_window = true;
};

// A save (or removal) that failed, with its record file.
struct failed_save {
  std::string record_file;
  io_error error;
  bool removal = false;
};

class change_batch {
 public:
  change_batch(std::string run_directory, std::string_view by, const batch_style& style);
  ~change_batch() = default;
  change_batch(const change_batch&) = delete;
  change_batch& operator=(const change_batch&) = delete;
  change_batch(change_batch&&) = delete;
  change_batch& operator=(change_batch&&) = delete;

  // Changes the record of `program` (in the current directory, the run directory): the level
  // and comment given, the stored ones kept where none is. The save's outcome; none where it
  // failed (failures()) or the batch has stopped (stopped()).
  // With `hidden_mark_only`, a record that holds the bytes already is given the hidden attribute
  // alone and any other is left as it is.
  // With `read_before`, only while the record still holds what was read then: otherwise nothing
  // is written and the record is one of changed_meanwhile().
  // With `expected`, only while the record holds the level and comment (or no record) it gives.
  std::optional<save_outcome> change(const std::string& program, std::optional<std::int16_t> level,
                                     const std::optional<std::string>& comment,
                                     bool hidden_mark_only = false,
                                     const read_digest* read_before = nullptr,
                                     const expected_record* expected = nullptr);

  // Removes the record `record_name` of `program` (empty for a record without one), as
  // remove_access_record does, under the same window, stop and failure rules as change().
  std::optional<save_outcome> remove(const std::string& program, const std::string& record_name,
                                     const expected_record* expected = nullptr,
                                     const read_digest* read_before = nullptr);

  // Lets go of the lock, and of the signals held for the window: before a line is written.
  void end_window() noexcept;
  // Syncs the run directory when a record was renamed into it, then lets go of everything held;
  // a failed sync is sync_failure().
  void finish();

  // Whether no record is begun any more: a save failed (after_failed_save::stop) or a stop was
  // pending.
  bool stopped() const noexcept {
    return stop_signal_ != 0 ||
           (style_.after_failure == after_failed_save::stop && !failed_.empty());
  }
  // The INT, TERM or HUP that stopped the batch before a save, or 0.
  int stop_signal() const noexcept { return stop_signal_; }
  // The record files saved (or given the hidden mark), in the order saved.
  const record_names& saved() const noexcept { return saved_; }
  // The record files removed, in the order removed.
  const record_names& removed() const noexcept { return removed_; }
  // The record files that changed since they were read, in the order met.
  const std::vector<std::string>& changed_meanwhile() const noexcept { return changed_meanwhile_; }
  const std::vector<failed_save>& failures() const noexcept { return failed_; }
  const std::optional<io_error>& sync_failure() const noexcept { return sync_failure_; }

 private:
  held_directory held_;  // the run directory, the current one: its lock, kind and name once
  std::string run_directory_;
  std::string_view by_;
  batch_style style_;
  record_names saved_;
  record_names removed_;
  std::vector<std::string> changed_meanwhile_;
  std::vector<failed_save> failed_;
  std::optional<io_error> sync_failure_;
  int stop_signal_ = 0;
  // After held_, whose descriptor it locks: let go of before the directory is.
  std::optional<directory_lock> lock_;
  std::chrono::steady_clock::time_point lock_taken_;
  std::optional<held_signals> hold_;           // from the first save of the window on
  std::optional<held_signals> batch_hold_;     // signals_held::whole_batch: to finish()
  std::optional<stops_kept_held> stops_kept_;  // the same, through lock waits too

  // The lock for the next record: the one held while its window lasts, else a new take.
  const directory_lock& lock_for(const std::string& record_name);
  // Whether a stop waits to be delivered; for a run whose handlers end it, lets it through.
  bool stop_pending();
  // The lock for the next record, or none where its wait ended without it because a stop came.
  const directory_lock* lock_unless_stopped(const std::string& record_name);
  // What follows every outcome: the window held on, the record counted where it belongs.
  save_outcome counted(save_outcome outcome);
};

}  // namespace quintavo
