// SPDX-License-Identifier: GPL-3.0-or-later
// Before the editor starts on the programs named: that some program file matches them.
#pragma once

#include "cli/messages.h"

namespace quintavo {

// Status 0 when every name matches some program file of the run directory, with the current
// directory as it was; 2 with a line for each name that matches none. Throws io_error when the
// run directory cannot be entered or read, for main to report as the editor does.
mode_outcome check_named_programs(const std::string& run_directory, const named_programs& named);

}  // namespace quintavo
