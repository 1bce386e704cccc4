// Before the editor starts on the programs named: that some program file matches them.
#pragma once

#include <cstdio>

#include "audit/messages.h"

namespace quintavo {

// 0 when some program file of the run directory matches, with the current directory as it
// was; 2 with a message on `err` when none does; the error number, with the editor's report
// line on `out`, when the run directory cannot be entered.
int check_named_programs(const named_programs& named, std::FILE* out, std::FILE* err);

}  // namespace quintavo
