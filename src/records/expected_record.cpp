// SPDX-License-Identifier: GPL-3.0-or-later
#include "records/expected_record.h"

#include <cstdint>
#include <string>

namespace quintavo {

namespace {

// `absent`: no entry at all; `level` and `comment`: what a record that reads holds, else none.
bool holds(bool absent, const std::int16_t* level, const std::string* comment,
           const expected_record& expected) {
  if (!expected.record) return absent;
  return level != nullptr && *level == expected.record->level &&
         *comment == expected.record->comment;
}

}  // namespace

bool holds_expected(const record_read& now, const expected_record& expected) {
  const stored_record* stored = now.record();
  if (stored == nullptr) return holds(now.absent(), nullptr, nullptr, expected);
  return holds(false, &stored->record.level, &stored->record.comment, expected);
}

bool holds_expected(const record_row& now, const expected_record& expected) {
  const record_state state = now.state();
  if (state != record_state::ok && state != record_state::invalid)
    return holds(state == record_state::absent, nullptr, nullptr, expected);
  return holds(false, &*now.level, &*now.comment, expected);
}

}  // namespace quintavo
