// SPDX-License-Identifier: GPL-3.0-or-later
// How a record that cannot be read is spelled, in every mode: one form for a sentence and one
// for a column; and how a write that did not happen is named.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quintavo {

// "error 005": the DOS number in three digits.
std::string failure_short(int number);
// "error 005 (access denied)".
std::string failure_words(int number);

// What a write of a record is: a save (a new record or a new content), or its removal.
enum class record_write : std::uint8_t { save, removal };
// "not saved", or "not removed" for a removal: a write that failed or was left undone.
std::string_view not_written_words(record_write write);

}  // namespace quintavo
