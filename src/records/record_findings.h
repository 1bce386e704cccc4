// SPDX-License-Identifier: GPL-3.0-or-later
// What is wrong with a record, or worth a note: one list of findings, each with the key
// --check's JSON names it by, whether it counts as a problem, and its words — the sentence
// --check writes and the short form a row's column shows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/record_entry.h"

namespace quintavo {

// In the order a row names the first of several.
enum class finding : std::uint8_t {
  not_regular,       // a directory, pipe, device, socket or a link in the record's place
  load_failed,       // the level line is no number (106)
  unreadable,        // it cannot be read: no permission, a failed read
  level,             // a level the editor refuses
  too_large,         // longer than a reader reads
  cut_short,         // its file stops inside a line: not in CR LF, nor in LF alone
  comment_lost,      // the comment stands on an LF-ended line, which the reader skips
  comment_too_long,  // longer than the comment field keeps
  not_hidden,        // the file system keeps the hidden mark, and the file lacks it
  case_duplicate,    // record files that differ only in case
  shared,            // a note: several programs use it
  orphan,            // a note: no program uses it
};
inline constexpr std::size_t finding_count = static_cast<std::size_t>(finding::orphan) + 1;

struct finding_kind {
  std::string_view key;          // --check's JSON "finding"
  bool problem;                  // false: a note, which no status counts
  std::string_view short_words;  // a row's column; empty for a failure (failure_short)
};
const finding_kind& kind_of(finding f);

// The findings of one record, in two bytes.
class finding_set {
 public:
  void add(finding f) noexcept { bits_ = static_cast<std::uint16_t>(bits_ | bit(f)); }
  bool has(finding f) const noexcept { return (bits_ & bit(f)) != 0; }
  bool empty() const noexcept { return bits_ == 0; }
  bool any_problem() const noexcept;
  // The first in the enum's order; nullopt when empty.
  std::optional<finding> first() const noexcept;
  template <typename visit>
  void for_each(visit&& f) const {
    for (std::size_t i = 0; i < finding_count; ++i) {
      if (has(static_cast<finding>(i))) f(static_cast<finding>(i));
    }
  }
  friend bool operator==(const finding_set&, const finding_set&) = default;

 private:
  static constexpr std::uint16_t bit(finding f) noexcept {
    return static_cast<std::uint16_t>(1U << static_cast<unsigned>(f));
  }
  std::uint16_t bits_ = 0;
};

// What a failed read is: not_regular where something else stands in the record's place,
// load_failed for a bad level, unreadable otherwise.
finding failed_read_finding(record_entry entry, int number);

// --check's words for each finding that is one record's:
// "not a regular file (a directory)"
std::string not_regular_words(record_entry entry);
// "fails to load: error 106 (...)" or "cannot be read: error 005 (access denied)"
std::string failed_read_words(int number);
// "level 42 outside 0 to 10"
std::string level_outside_words(std::int16_t level);
std::string beyond_bound_words();
inline constexpr std::string_view cut_short_words = "cut short: the file does not end in CR LF";
inline constexpr std::string_view comment_lost_words =
    "the level line ends in LF, not CR LF: the comment after it is lost";
std::string comment_too_long_words(std::size_t characters);
inline constexpr std::string_view not_hidden_words = "not hidden";
// Before the names of the spellings, joined by ", ".
inline constexpr std::string_view case_duplicate_words = "record files that differ only in case: ";
// Before and after the names of the programs, joined by ", ".
inline constexpr std::string_view shared_words = "shared by ";
inline constexpr std::string_view shared_words_after = ": changing one changes all";
inline constexpr std::string_view orphan_words = "orphan: no program file";

}  // namespace quintavo
