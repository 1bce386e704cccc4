// SPDX-License-Identifier: GPL-3.0-or-later
// How a record that cannot be read is spelled, in every mode: one form for a sentence and one
// for a column.
#pragma once

#include <string>

namespace quintavo {

// "error 005": the DOS number in three digits.
std::string failure_short(int number);
// "error 005 (access denied)".
std::string failure_words(int number);

}  // namespace quintavo
