// SPDX-License-Identifier: GPL-3.0-or-later
// The browse screen: every program of the run directory in one list, edited one at a time in
// the walk's own edit window or many at once, until q or Esc. Fatal outcomes (ctrl_break,
// terminated_by_signal, a fatal terminal error, a run directory that cannot be entered or read)
// leave as exceptions for main; a record that cannot be read or saved does not.
#pragma once

#include <optional>
#include <string>

#include "records/program_files.h"
#include "screen/kit.h"

namespace quintavo {

struct browse_options {
  std::optional<std::string> named_directory;  // -C's run directory, over OTHERRUN
  program_masks only;                          // the programs named; empty: all of them
};

void run_browse(kit& k, const browse_options& options);

}  // namespace quintavo
