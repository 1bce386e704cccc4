// SPDX-License-Identifier: GPL-3.0-or-later
#include "records/removal_refusal.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/error_numbers.h"
#include "platform/record_file.h"
#include "platform/record_removal.h"
#include "records/failure_words.h"
#include "records/save_refusal.h"
#include "text/locale_encoding.h"
#include "text/visible.h"

namespace quintavo {

namespace {

// Decides whether a record may be removed and, if not, says why; an empty string means no
// objection, and nothing is removed here. The checks run from the record outward: what stands in
// its place and whether it could be opened, then whether the system would let this user unlink it,
// then whether other programs still use it. The first objection is returned alone. Names go
// through this function before they enter a message, while comparisons use them as they are.
std::string visible_name(std::string_view name) {
  return make_terminal_safe(name, locale_is_utf8());
}

// The record's own name as found, or the one asked for where none was found.
std::string record_file_of(const record_row& row, std::string_view record_name) {
  // row_of_read sets the name only for a record it read, so failed and absent rows look it up.
  return visible_name(row.record ? *row.record : find_record_file(record_name));
}

// A record in whose place something stands that no removal takes, or that cannot be opened.
std::string unreadable_removal(const record_row& row, std::string_view record_name) {
  if (row.state() != record_state::failed) return "";
  const std::string record = record_file_of(row, record_name);
  const std::string words = facts_sentence(row.facts(), 0);
  if (never_replaced(row.entry)) return record + ": " + words;
  // Only a failure at opening refuses. One that came later, such as a bad level, returns empty and
  // goes on to the next checks.
  if (row.error_place.starts_with("opening"))
    return record + ": " + words + "; a record is removed only where it can be read";
  return "";
}

}  // namespace

std::string removal_refusal(const record_row& row, std::string_view record_name) {
  if (std::string why = unreadable_removal(row, record_name); !why.empty()) return why;
  // With no record there is nothing to unlink, so the directory is not asked.
  if (row.state() == record_state::absent) return "";
  const removal_block blocked = removal_blocked(record_name);
  if (blocked.error == 0) return "";
  // The directory's flags or the record's own (record_fixed): the same words for either.
  const char* why = blocked.sticky ? "is sticky and neither it nor the record is this user's"
                    : blocked.error == EPERM ? "is immutable or append-only"
                                             : "is not writable by this user";
  return record_file_of(row, record_name) +
         ": cannot be removed: " + failure_words(dos_error_from_errno(blocked.error)) +
         (blocked.record_fixed ? ": the record " : ": the run directory ") + why;
}

std::vector<std::string> users_left_out(record_state state, std::span<const std::string> users,
                                        const removes_for& removes) {
  std::vector<std::string> others;
  if (state == record_state::absent) return others;
  for (const std::string& user : users) {
    if (!removes(user)) others.push_back(user);
  }
  // unique drops only equal neighbours, so the sort must come first: B, A, B becomes A, B.
  std::sort(others.begin(), others.end());
  others.erase(std::unique(others.begin(), others.end()), others.end());
  return others;
}

std::string shared_record_refusal(const record_row& row, std::string_view record_name,
                                  std::span<const std::string> users, const removes_for& removes) {
  const std::vector<std::string> others = users_left_out(row.state(), users, removes);
  if (others.empty()) return "";
  std::string names;
  for (const std::string& other : others)
    names += (names.empty() ? "" : ", ") + visible_name(other);
  // Named by none of its programs (a line taken for an orphan's): it is no orphan.
  const bool some_named = std::any_of(users.begin(), users.end(), removes);
  return record_file_of(row, record_name) + ": used by " + names +
         (some_named ? " too: a shared record" : ": a record") +
         " is removed only when all its programs are named";
}

std::string removal_refusal(const record_row& row, std::string_view record_name,
                            std::span<const std::string> users, const removes_for& removes) {
  // The record's own obstacle goes first: naming the other programs would not help while the
  // unlink itself must fail.
  if (std::string why = removal_refusal(row, record_name); !why.empty()) return why;
  return shared_record_refusal(row, record_name, users, removes);
}

}  // namespace quintavo
