// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/run_directory.h"

#include "cli/messages.h"
#include "platform/directory.h"
#include "records/program_files.h"

namespace quintavo {

void enter_run_directory(const std::string& run_directory) {
  try {
    change_directory(run_directory);
  } catch (const io_error& e) {
    // The default, and the one the rule picks when -C does not name one: OTHERRUN names none.
    if (e.number() != dos_error::path_not_found || run_directory != default_run_directory ||
        configured_run_directory() != default_run_directory) {
      throw;
    }
    throw io_error(e.number(), e.place(), contents_left::old,
                   "no run directory " + terminal_safe(default_run_directory) +
                       ": set OTHERRUN or use -C DIR to name one");
  }
}

}  // namespace quintavo
