// The run directory of the modes without a screen: which one, and entering it, the same way for
// every mode.
#pragma once

#include <string>

namespace quintavo {

// OTHERRUN, or the default when it is unset or empty.
std::string chosen_run_directory();

// Makes the run directory the current directory; throws io_error as change_directory does (3
// for a missing one, 15 for a drive letter).
void enter_run_directory(const std::string& run_directory);

}  // namespace quintavo
