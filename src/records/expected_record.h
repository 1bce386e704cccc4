// SPDX-License-Identifier: GPL-3.0-or-later
// What a record must still hold for a change to go ahead, as a diff line's before gives it, and
// the one answer to whether it does: asked by the check before a batch and again under the lock
// of the write.
#pragma once

#include <optional>

#include "records/access_record.h"
#include "records/record_row.h"
#include "records/stored_record.h"

namespace quintavo {

// A record's level and comment, or none for no record at all.
struct expected_record {
  std::optional<access_record> record;
};

// Whether a record holds what `expected` says: no entry of its name where it says none, else a
// record that reads (its level in range or not) with that very level and comment. A record that
// cannot be read holds nothing anyone expected.
bool holds_expected(const record_read& now, const expected_record& expected);
bool holds_expected(const record_row& now, const expected_record& expected);

}  // namespace quintavo
