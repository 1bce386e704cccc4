// SPDX-License-Identifier: GPL-3.0-or-later
#include "records/record_findings.h"

#include <array>

#include "platform/error_numbers.h"
#include "platform/record_file.h"
#include "records/failure_words.h"
#include "records/record_limits.h"

namespace quintavo {

namespace {

// Gives findings their order, keys and words. This table is indexed by the enum's value, so its
// rows must stand in the enum's order: a swapped pair still compiles and mislabels both findings.
// A finding_set holds one bit per finding and walks the same indexes, while the word functions
// build the sentences that carry a number or an entry's name.
constexpr std::array<finding_kind, finding_count> kinds = {{
    {.key = "not_regular", .problem = true, .short_words = ""},
    {.key = "load_failed", .problem = true, .short_words = ""},
    {.key = "unreadable", .problem = true, .short_words = ""},
    {.key = "level", .problem = true, .short_words = "invalid"},
    {.key = "too_large", .problem = true, .short_words = "too large"},
    {.key = "cut_short", .problem = true, .short_words = "cut short"},
    {.key = "comment_lost", .problem = true, .short_words = "comment lost"},
    {.key = "comment_too_long", .problem = true, .short_words = "long comment"},
    {.key = "not_hidden", .problem = true, .short_words = "not hidden"},
    {.key = "case_duplicate", .problem = true, .short_words = "case twins"},
    {.key = "shared", .problem = false, .short_words = "shared"},
    {.key = "orphan", .problem = false, .short_words = "orphan"},
}};

}  // namespace

const finding_kind& kind_of(finding f) { return kinds[static_cast<std::size_t>(f)]; }

// Notes alone leave this false: a set of shared and orphan gives false, and adding not_hidden
// makes it true at index 8.
bool finding_set::any_problem() const noexcept {
  for (std::size_t i = 0; i < finding_count; ++i) {
    if (kinds[i].problem && has(static_cast<finding>(i))) return true;
  }
  return false;
}

// The lowest bit set wins. The notes come last in the enum, so one is returned only when the set
// holds no problem.
std::optional<finding> finding_set::first() const noexcept {
  for (std::size_t i = 0; i < finding_count; ++i) {
    if (has(static_cast<finding>(i))) return static_cast<finding>(i);
  }
  return std::nullopt;
}

finding failed_read_finding(record_entry entry, int number) {
  // What stands in the place is asked before the number, so a directory is not_regular whatever
  // error reading it gave.
  if (!record_entry_words(entry).empty()) return finding::not_regular;
  return number == dos_error::invalid_numeric_format ? finding::load_failed : finding::unreadable;
}

std::string not_regular_words(record_entry entry) {
  return "not a regular file (" + std::string(record_entry_words(entry)) + ")";
}

std::string failed_read_words(int number) {
  // The same test as in failed_read_finding, so that the sentence agrees with the finding.
  const bool load = number == dos_error::invalid_numeric_format;
  return (load ? "fails to load: " : "cannot be read: ") + failure_words(number);
}

std::string level_outside_words(std::int16_t level) {
  return "level " + std::to_string(level) + " outside " + level_range_words();
}

std::string beyond_bound_words() {
  return "larger than " + std::to_string(record_read_bound) + " bytes: only its first " +
         std::to_string(record_read_bound) + " are read";
}

std::string comment_too_long_words(std::size_t characters) {
  return "comment of " + std::to_string(characters) + " characters; the editor keeps " +
         std::to_string(comment_limit);
}

}  // namespace quintavo
