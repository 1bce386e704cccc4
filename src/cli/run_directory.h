// Entering the run directory, the same way for every mode without a screen; which one it is
// (-C, OTHERRUN, the default) is configured_run_directory's rule (records/program_files.h),
// the editor's too.
#pragma once

#include <optional>
#include <string>

#include "platform/io_error.h"

namespace quintavo {

// The default run directory missing, with neither -C nor OTHERRUN naming another: a mode's
// outcome of it says how to name one (failure_outcome).
class default_run_directory_missing : public io_error {
 public:
  using io_error::io_error;
};

// Makes the run directory the current directory; throws io_error as change_directory does (3
// for a missing one, 15 for a drive letter), default_run_directory_missing for the default one.
void enter_run_directory(const std::string& run_directory);

}  // namespace quintavo
