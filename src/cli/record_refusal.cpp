// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/record_refusal.h"

#include <cerrno>
#include <cstdio>

#include "cli/messages.h"
#include "platform/error_numbers.h"
#include "platform/io_error.h"
#include "platform/record_file.h"
#include "platform/record_removal.h"
#include "records/access_record.h"
#include "records/failure_words.h"
#include "records/save_refusal.h"

namespace quintavo {

namespace {

// A record in whose place something stands that no removal takes, or that cannot be opened.
std::string unreadable_removal(const record_row& row, std::string_view record_name) {
  if (row.state() != record_state::failed) return "";
  const std::string record = visible(row.record ? *row.record : find_record_file(record_name));
  const std::string words = facts_sentence(row.facts(), 0);
  if (never_replaced(row.entry)) return record + ": " + words;
  if (row.error_place.starts_with("opening"))
    return record + ": " + words + "; a record is removed only where it can be read";
  return "";
}

}  // namespace

std::string removal_refusal(const record_row& row, std::string_view record_name) {
  if (std::string why = unreadable_removal(row, record_name); !why.empty()) return why;
  if (row.state() == record_state::absent) return "";
  const int blocked = removal_blocked(record_name);
  if (blocked == 0) return "";
  const std::string record = visible(row.record ? *row.record : find_record_file(record_name));
  return record + ": cannot be removed: " + failure_words(dos_error_from_errno(blocked)) +
         ": the run directory " +
         (blocked == EPERM ? "is sticky and neither it nor the record is this user's"
                           : "is not writable by this user");
}

}  // namespace quintavo
