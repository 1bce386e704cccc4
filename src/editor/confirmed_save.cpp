// SPDX-License-Identifier: GPL-3.0-or-later
#include "editor/confirmed_save.h"

#include <vector>

#include "records/record_change.h"
#include "screen/notice_window.h"

namespace quintavo {

// Compares the record with the fingerprint taken at load before saving; on a mismatch it only
// tells the operator, and the false makes edit_in_window load the record again and ask anew.
bool save_confirmed(kit& k, const std::string& record_name, const record_fingerprint& loaded,
                    std::int16_t level, const std::string& comment, const std::string& program,
                    const std::string& run_directory) {
  const save_outcome outcome = save_access_record_if_unchanged(record_name, loaded, level, comment,
                                                               {"editor", program, run_directory});
  // Any other result counts as saved, so the walk goes on to the next program; an io_error passes
  // through.
  if (outcome.result != save_result::changed_meanwhile) return true;
  k.beep();
  show_notice(k, " Record Changed! ",
              {" The record was changed by another program. ", " Nothing was saved.", "",
               " It is shown again as it is stored now. "});
  return false;
}

}  // namespace quintavo
