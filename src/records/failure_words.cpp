// SPDX-License-Identifier: GPL-3.0-or-later
#include "records/failure_words.h"

#include <cstdio>

#include "platform/error_numbers.h"

namespace quintavo {

std::string failure_short(int number) {
  char text[16];
  std::snprintf(text, sizeof text, "error %03d", number);
  return text;
}

std::string failure_words(int number) {
  return failure_short(number) + " (" + std::string(error_words(number)) + ")";
}

std::string_view not_written_words(record_write write) {
  return write == record_write::removal ? "not removed" : "not saved";
}

}  // namespace quintavo
