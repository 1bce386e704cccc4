// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/named.h"

#include "cli/run_directory.h"
#include "platform/directory.h"

namespace quintavo {

mode_outcome check_named_programs(const std::string& run_directory, const named_programs& named) {
  const std::string start_directory = current_directory();
  enter_run_directory(run_directory);
  unmatched_programs unmatched(named);
  for (std::string_view pattern : program_patterns) {
    program_search search(pattern, named.masks);
    while (!unmatched.empty()) {
      const std::optional<std::string> name = search.next();
      if (!name) {
        // No name can mean the end of the search or a failed read; this call tells them apart.
        search.throw_if_failed(run_directory);
        break;
      }
      unmatched.met(*name);
    }
    if (unmatched.empty()) break;
  }
  change_directory(start_directory);
  return unmatched.empty() ? mode_outcome{} : unmatched.outcome(run_directory);
}

}  // namespace quintavo
