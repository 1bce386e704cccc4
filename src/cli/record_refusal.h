// SPDX-License-Identifier: GPL-3.0-or-later
// Why a record cannot be removed, known before anything is removed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "records/record_row.h"

namespace quintavo {

// Why removing the record of `row` must fail, as save_refusal says it: a directory, pipe, device,
// socket or another user's link in its place is no record to remove, and a record that cannot be
// opened is not removed unseen (its removal could not be compared nor logged with what it held),
// and one this user could not unlink (the directory not writable, or sticky and neither it nor
// the record the user's) is refused before the first removal, dry run or not.
std::string removal_refusal(const record_row& row, std::string_view record_name);

}  // namespace quintavo
