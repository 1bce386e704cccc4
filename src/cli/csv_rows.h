// SPDX-License-Identifier: GPL-3.0-or-later
// The CSV --list writes, as change rows: RFC 4180 with a header naming the columns.
#pragma once

#include <string_view>

#include "cli/apply_input.h"

namespace quintavo {

// Hands on each row of `text` (read_change_rows says how a CSV is read), one at a time.
void csv_rows(std::string_view text, const change_row_sink& each);

}  // namespace quintavo
