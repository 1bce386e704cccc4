// SPDX-License-Identifier: GPL-3.0-or-later
// The program files of the run directory as the walk meets them: the three passes, the
// directory's own order within a pass, and the names a run may be limited to.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/directory.h"
#include "records/name_blocks.h"

namespace quintavo {

inline constexpr std::array<std::string_view, 3> program_patterns = {"*.exe", "*.com", "*.bat"};
inline constexpr std::string_view record_pattern = "*.qtv";
inline constexpr std::string_view default_run_directory = "\\sp\\otherrun";

// The directory named by -C when it is given; else OTHERRUN, or the default when that is unset
// or empty.
std::string configured_run_directory(const std::optional<std::string>& named = std::nullopt);

// '*' stands for any run of characters (dots too), '?' for exactly one; the rest compares
// ignoring case. "*.*" takes every name.
bool matches_dos_wildcard(std::string_view mask, std::string_view name);

// The names a run is limited to: program names or DOS wildcards. Empty admits every name.
class program_masks {
 public:
  program_masks() = default;
  explicit program_masks(std::vector<std::string> masks) : masks_(std::move(masks)) {}

  bool empty() const noexcept { return masks_.empty(); }
  bool admits(std::string_view name) const;

 private:
  std::vector<std::string> masks_;
};

// One pass: the directory search for `pattern` in the current directory, skipping the names
// the masks do not admit. Names come back as the editor shows them (upper case), or as the
// directory spells them.
class program_search {
 public:
  program_search(std::string_view pattern, const program_masks& masks,
                 directory_search::names spelling = directory_search::upper_case,
                 directory_search::index_feed feed = directory_search::no_index)
      : search_(pattern, ".", spelling, feed), masks_(masks) {}

  std::optional<std::string> next();

  // Once next() gave nullopt: throws io_error when a failed read of the directory ended the
  // search rather than its end (5 for one that may be entered but not read), at "reading
  // directory DIRECTORY".
  void throw_if_failed(std::string_view directory) const;

  // What throw_if_failed needs, kept beyond the search.
  struct failure_check {
    int error = 0;
    void throw_if_failed(std::string_view directory) const;
  };
  failure_check failure() const { return {search_.failure()}; }

 private:
  directory_search search_;
  const program_masks& masks_;
};

// Whether the entry `name` is a program file: one of the passes takes it.
bool is_program_name(std::string_view name);
// Which of the passes (an index into program_patterns) takes the entry `name`, as
// search_takes decides; nullopt for none.
std::optional<std::size_t> program_pass_of(std::string_view name);

// Every program file of the current directory that the masks admit, in the walk's order, as
// program_search gives them. While `meet` runs, the records of the current directory are found
// through the case index its first pass builds (walk_index_scope). Throws io_error as
// throw_if_failed does when a failed read of the directory ends a pass, after the names met before
// it.
void walk_program_files(const program_masks& masks, std::string_view directory,
                        const std::function<void(const std::string&)>& meet);

// The names walk_program_files meets, from one pass over the current directory instead of
// three, held in one block: for a run that needs every name before it meets the first. The
// pass feeds the case index as the walk's first pass does; a walk_index_scope that outlives
// this keeps it for the lookups of meet_each.
class held_program_files {
 public:
  explicit held_program_files(const program_masks& masks);

  // How many names meet_each meets.
  std::size_t count() const noexcept;
  // Every name, in the walk's order.
  void meet_each(const std::function<void(const std::string&)>& meet) const;
  // The names of each pass, moved out: for a run that keeps them, with no copy.
  std::array<name_blocks, program_patterns.size()> take_names() && { return std::move(names_); }
  // As walk_program_files throws: where a failed read ended the pass, meet_each met only what
  // the walk's first pass would have before it, and this throws.
  void throw_if_failed(std::string_view directory) const;

 private:
  std::array<name_blocks, program_patterns.size()> names_;  // of each pass
  program_search::failure_check failure_;
};

}  // namespace quintavo
