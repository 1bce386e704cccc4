// SPDX-License-Identifier: GPL-3.0-or-later
// The list that follows the run directory: once a second the directory's stamp is looked at;
// when it moved, or was too young to trust, its program files are read again a slice at a time
// between keys, and the list takes their names once the pass is through.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "browse/browse_list.h"
#include "platform/directory.h"
#include "records/name_blocks.h"
#include "records/program_files.h"

namespace quintavo {

class browse_follow {
 public:
  explicit browse_follow(const program_masks& only);
  ~browse_follow();
  browse_follow(const browse_follow&) = delete;
  browse_follow& operator=(const browse_follow&) = delete;

  // Whether a pass over the directory is under way.
  bool reading() const noexcept { return pass_ != nullptr; }
  // One step of the screen's own work at `now_ms`: the look at the stamp when due, or a slice of
  // the pass under way. True when the list's programs changed.
  bool step(browse_list& list, long long now_ms, const std::string& run_directory);
  // The directory as it is now (before an edit): a whole pass, begun anew over one under way,
  // unless the directory's stamp is the settled one of the last. True when the list changed.
  bool now(browse_list& list, long long now_ms, const std::string& run_directory);

 private:
  struct pass {
    explicit pass(const program_masks& only) : search("*", only) {}
    program_search search;
    std::array<name_blocks, program_patterns.size()> names;  // of each of the walk's passes
  };
  void begin(long long now_ms);
  // Reads on up to `entries` names; true once the pass is through.
  bool read_on(std::size_t entries);
  bool finish(browse_list& list, const std::string& run_directory);

  const program_masks& only_;
  long long looked_ms_ = 0;
  std::optional<directory_stamp> followed_;  // as it was before the last pass
  std::unique_ptr<pass> pass_;
};

}  // namespace quintavo
