// SPDX-License-Identifier: GPL-3.0-or-later
// Records taken away from a script: the records of the programs named, or those no program uses,
// each checked before the first removal, then removed under the run directory's lock as a batch
// saves, logged as a change to none.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "cli/change_lines.h"
#include "cli/messages.h"

namespace quintavo {

struct remove_request {
  std::vector<std::string> programs;  // names or DOS wildcards
  bool orphans = false;               // the records no program file uses (--check's orphans)
};

// The record of every program file the names match, in the walk's order, each once; a program
// without a record is nothing to do. Status 0 when removed or nothing to remove; 2 with nothing
// removed for a name that matches no program file, a record another program present uses that
// no name matches (naming it), or a record no removal can take (removal_refusal); 1 when a record
// changed between the check and its removal (named, left as it is, the others removed); the
// number of a failed removal, which stops the batch, naming the records already removed. The
// diff lines (after "none"), or with a dry run what would go, to `out`.
mode_outcome run_remove(const std::string& run_directory, const remove_request& request,
                        const change_style& style, std::FILE* out);

}  // namespace quintavo
