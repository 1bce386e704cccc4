// SPDX-License-Identifier: GPL-3.0-or-later
#include "records/change_batch.h"

#include "platform/record_file.h"
#include "platform/temp_file.h"
#include "records/access_record.h"

namespace quintavo {

change_batch::change_batch(std::string run_directory, std::string_view by, const batch_style& style)
    : run_directory_(std::move(run_directory)), by_(by), style_(style) {
  if (style_.dry_run) return;
  // A screen's own handlers stay: they end the run in order, the terminal put back.
  if (style_.held == signals_held::whole_batch) {
    batch_hold_.emplace();
    stops_kept_.emplace();
  } else {
    temp_file_remove_on_signals();
  }
}

const directory_lock& change_batch::lock_for(const std::string& record_name) {
  const auto now = std::chrono::steady_clock::now();
  if (lock_ && now - lock_taken_ >= lock_window) end_window();
  if (!lock_) {
    // A stop ends the wait: the batch then stops before the record (lock_unless_stopped).
    lock_.emplace(record_name, style_.dry_run ? lock_mode::shared : lock_mode::exclusive,
                  lock_wait::until_a_stop);
    lock_taken_ = std::chrono::steady_clock::now();  // a wait for it is no part of the window
  }
  return *lock_;
}

void change_batch::end_window() noexcept {
  lock_.reset();
  hold_.reset();
}

bool change_batch::stop_pending() {
  if (stop_signal_ != 0) return true;
  int stop = pending_stop_signal();
  if (stop == 0) return false;
  if (!batch_hold_) {
    // Held for the window: let through to the run's handlers, which end it by the signal or
    // note it; a stop that is neither is no stop.
    end_window();
    if ((stop = pending_stop_signal()) == 0) return false;
  }
  stop_signal_ = stop;
  return true;
}

const directory_lock* change_batch::lock_unless_stopped(const std::string& record_name) {
  const directory_lock& lock = lock_for(record_name);
  // A stop ends this lock's wait at once (lock_wait::until_a_stop): the record is not begun.
  if (lock.state() != lock_state::waited_out) return &lock;
  if (stop_pending()) return nullptr;
  // Looking for it let the window's signals through and ended the window, the lock with it,
  // where what was held was no stop: the record takes the lock anew, never the one let go of.
  return lock_ ? &*lock_ : &lock_for(record_name);
}

std::optional<save_outcome> change_batch::change(const std::string& program,
                                                 std::optional<std::int16_t> level,
                                                 const std::optional<std::string>& comment,
                                                 bool hidden_mark_only,
                                                 const read_digest* read_before,
                                                 const expected_record* expected) {
  if (stopped() || stop_pending()) return std::nullopt;
  const std::string record_name = access_record_name(program);
  try {
    const directory_lock* lock = lock_unless_stopped(record_name);
    if (lock == nullptr) return std::nullopt;
    return counted(set_access_record(record_name, level, comment, {by_, program, run_directory_},
                                     {.dry_run = style_.dry_run,
                                      .directory_sync_by_caller = true,
                                      .same_record_unchanged = style_.same_record_unchanged,
                                      .hidden_mark_only = hidden_mark_only,
                                      .digest_before = read_before,
                                      .expected = expected,
                                      .lock = lock}));
  } catch (const io_error& e) {
    end_window();
    failed_.push_back({find_record_file(record_name), e});
    return std::nullopt;
  }
}

std::optional<save_outcome> change_batch::remove(const std::string& program,
                                                 const std::string& record_name,
                                                 const expected_record* expected,
                                                 const read_digest* read_before) {
  if (stopped() || stop_pending()) return std::nullopt;
  try {
    const directory_lock* lock = lock_unless_stopped(record_name);
    if (lock == nullptr) return std::nullopt;
    return counted(remove_access_record(record_name, {by_, program, run_directory_},
                                        {.dry_run = style_.dry_run,
                                         .directory_sync_by_caller = true,
                                         .digest_before = read_before,
                                         .expected = expected,
                                         .lock = lock}));
  } catch (const io_error& e) {
    end_window();
    failed_.push_back({find_record_file(record_name), e, true});
    return std::nullopt;
  }
}

save_outcome change_batch::counted(save_outcome outcome) {
  // Held on only where the window is to take another record, not after a save that took the
  // window's time.
  if (!style_.dry_run && style_.hold_in_window && !hold_ &&
      std::chrono::steady_clock::now() - lock_taken_ < lock_window)
    hold_.emplace();
  if (outcome.result == save_result::changed_meanwhile)
    changed_meanwhile_.push_back(outcome.record_file);
  if (outcome.result == save_result::saved || outcome.result == save_result::hidden)
    saved_.push_back(outcome.record_file);
  if (outcome.result == save_result::removed) removed_.push_back(outcome.record_file);
  return outcome;
}

void change_batch::finish() {
  lock_.reset();
  // What was renamed is made to last, the batch whole or cut short, before a signal held
  // meanwhile ends the run.
  if (!saved_.empty() || !removed_.empty()) {
    try {
      sync_record_directory(saved_.empty() ? removed_.back() : saved_.back());
    } catch (const io_error& e) {
      sync_failure_ = e;
    }
  }
  hold_.reset();
  stops_kept_.reset();
  batch_hold_.reset();
}

}  // namespace quintavo
