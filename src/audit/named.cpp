/*
 * Enters the run directory, tries the search patterns until one yields a file for the masks, and
 * returns to the starting directory before it reports.
 */
#include "audit/named.h"

#include "platform/directory.h"
#include "platform/io_error.h"

namespace quintavo {

int check_named_programs(const named_programs& named, std::FILE* out, std::FILE* err) {
  const std::string run_directory = configured_run_directory();
  try {
    const std::string start_directory = current_directory();
    change_directory(run_directory);
    bool found = false;
    for (std::string_view pattern : program_patterns) {
      if (program_search(pattern, named.masks).next()) {
        found = true;
        // One match answers the question, so the remaining patterns are not searched.
        break;
      }
    }
    change_directory(start_directory);
    if (!found) {
      report_no_match(err, run_directory, named);
      return 2;
    }
    return 0;
  } catch (const io_error& e) {
    const std::string line = runtime_error_line(e.number(), e.place());
    std::fputs(line.c_str(), out);
    std::fflush(out);
    return e.number();
  }
}

}  // namespace quintavo
