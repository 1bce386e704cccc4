#include "cli/named.h"

#include "platform/directory.h"

namespace quintavo {

mode_outcome check_named_programs(const named_programs& named) {
  const std::string run_directory = configured_run_directory();
  const std::string start_directory = current_directory();
  change_directory(run_directory);
  bool found = false;
  for (std::string_view pattern : program_patterns) {
    if (program_search(pattern, named.masks).next()) {
      found = true;
      break;
    }
  }
  change_directory(start_directory);
  return found ? mode_outcome{} : no_match_outcome(run_directory, named);
}

}  // namespace quintavo
