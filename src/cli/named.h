// Before the editor starts on the programs named: that some program file matches them.
#pragma once

#include "cli/messages.h"

namespace quintavo {

// Status 0 when some program file of the run directory matches, with the current directory
// as it was; 2 with its message when none does. Throws io_error when the run directory
// cannot be entered, for main to report as the editor does.
mode_outcome check_named_programs(const named_programs& named);

}  // namespace quintavo
