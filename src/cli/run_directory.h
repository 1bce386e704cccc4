// SPDX-License-Identifier: GPL-3.0-or-later
// Entering the run directory, the same way for every mode without a screen; which one it is
// (-C, OTHERRUN, the default) is configured_run_directory's rule (records/program_files.h),
// the editor's too.
#pragma once

#include <optional>
#include <string>

#include "platform/io_error.h"

namespace quintavo {

// Makes the run directory the current directory; throws io_error as change_directory does (3
// for a missing one, 15 for a drive letter); for the default one missing, with neither -C nor
// OTHERRUN naming another, with the advice of how to name one.
void enter_run_directory(const std::string& run_directory);

}  // namespace quintavo
