// SPDX-License-Identifier: GPL-3.0-or-later
#include "records/program_files.h"

#include <algorithm>
#include <span>

#include "platform/case_index.h"
#include "platform/dos_names.h"
#include "platform/environment.h"
#include "platform/failure.h"
#include "records/access_record.h"

namespace quintavo {

std::string configured_run_directory(const std::optional<std::string>& named) {
  if (named) return *named;
  std::string directory = lookup_environment("OTHERRUN");
  if (directory.empty()) directory = default_run_directory;
  return directory;
}

bool matches_dos_wildcard(std::string_view mask, std::string_view name) {
  // Without this, a name with no dot would fail, as the dot in the mask has to match one.
  if (mask == "*.*") return true;
  // Greedy with one backtrack point: the last '*' seen takes one more character on a mismatch.
  std::size_t m = 0;
  std::size_t n = 0;
  std::size_t star = std::string_view::npos;
  std::size_t resume = 0;
  while (n < name.size()) {
    if (m < mask.size() && mask[m] == '*') {
      star = m++;
      resume = n;
    } else if (m < mask.size() &&
               (mask[m] == '?' || ascii_upper(mask[m]) == ascii_upper(name[n]))) {
      ++m;
      ++n;
    } else if (star != std::string_view::npos) {
      // For "*.EXE" and "A.B.EXE" the first dot matches but 'B' is not 'E', so the star takes more
      // until resume is 3, and the rest matches from the second dot.
      m = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == '*') ++m;
  // Trailing stars match nothing at all; anything else left in the mask needs a character the name
  // no longer has.
  return m == mask.size();
}

bool is_program_name(std::string_view name) { return program_pass_of(name).has_value(); }

std::optional<std::size_t> program_pass_of(std::string_view name) {
  for (std::size_t pass = 0; pass < program_patterns.size(); ++pass)
    if (search_takes(program_patterns[pass], name)) return pass;
  return std::nullopt;
}

bool program_masks::admits(std::string_view name) const {
  if (masks_.empty()) return true;
  return std::ranges::any_of(
      masks_, [name](const std::string& mask) { return matches_dos_wildcard(mask, name); });
}

std::optional<std::string> program_search::next() {
  while (auto name = search_.next()) {
    if (masks_.admits(*name)) return name;
  }
  return std::nullopt;
}

void program_search::throw_if_failed(std::string_view directory) const {
  failure().throw_if_failed(directory);
}

void program_search::failure_check::throw_if_failed(std::string_view directory) const {
  if (error != 0) throw_failure(error, "reading directory ", directory, missing::path);
}

void walk_program_files(const program_masks& masks, std::string_view directory,
                        const std::function<void(const std::string&)>& meet) {
  // Declared outside the passes, so that records looked up during the second and third still go
  // through the index built by the first.
  const walk_index_scope index;
  // The first pass is read through before its names are met, so that the case index it feeds
  // is whole before the first record is looked for; its names wait in one block.
  std::string first;
  {
    program_search search(program_patterns.front(), masks, directory_search::upper_case,
                          directory_search::feeds_index);
    while (auto name = search.next()) first.append(*name).push_back('\0');
    // Each name ends in a zero byte, which no directory entry can contain. "A.EXE" and "B.EXE"
    // fill 12 bytes: the loop starts names at 0 and 6 and stops at 12.
    for (std::size_t at = 0; at < first.size(); at = first.find('\0', at) + 1)
      meet(std::string(first.c_str() + at));
    // Checked only after the names are met, so a failed read still delivers those found before it.
    search.throw_if_failed(directory);
  }
  first = std::string();
  for (std::string_view pattern : std::span(program_patterns).subspan(1)) {
    program_search search(pattern, masks);
    while (auto name = search.next()) meet(*name);
    search.throw_if_failed(directory);
  }
}

held_program_files::held_program_files(const program_masks& masks) {
  const walk_index_scope index;
  program_search search("*", masks, directory_search::upper_case, directory_search::feeds_index);
  while (auto name = search.next()) {
    if (const std::optional<std::size_t> pass = program_pass_of(*name)) names_[*pass].add(*name);
  }
  failure_ = search.failure();
  // Had the first pass failed here, the walk would have met its names so far and no other.
  if (failure_.error != 0)
    for (std::size_t pass = 1; pass < names_.size(); ++pass) names_[pass] = name_blocks();
}

std::size_t held_program_files::count() const noexcept {
  std::size_t count = 0;
  for (const name_blocks& names : names_) count += names.count();
  return count;
}

void held_program_files::meet_each(const std::function<void(const std::string&)>& meet) const {
  // Each name is met once the next is known, so that its record's lookup is under way meanwhile.
  std::optional<std::string> waiting;
  for (const name_blocks& names : names_) {
    names.for_each([&](name_blocks::handle h) {
      std::string name = names.at(h);
      prefetch_walk_lookup(access_record_name(name));
      if (waiting) meet(*waiting);
      waiting = std::move(name);
    });
  }
  if (waiting) meet(*waiting);
}

void held_program_files::throw_if_failed(std::string_view directory) const {
  failure_.throw_if_failed(directory);
}

}  // namespace quintavo
