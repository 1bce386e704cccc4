// SPDX-License-Identifier: GPL-3.0-or-later
// The fatal input/output error: a DOS error number and the place it happened.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/error_numbers.h"
#include "text/locale_encoding.h"
#include "text/visible.h"

namespace quintavo {

// What a failed save left of the record: the old one whole, or what no one can tell (an in-place
// rewrite whose sync failed, or whose old bytes could not be put back).
enum class contents_left { old, unknown };

class io_error : public std::runtime_error {
 public:
  // `advice`: what a user can do about it, a line after the error's; empty when nothing.
  io_error(int number, std::string place, contents_left left = contents_left::old,
           std::string advice = {});
  int number() const noexcept { return number_; }
  const std::string& place() const noexcept { return place_; }
  contents_left left() const noexcept { return left_; }
  const std::string& advice() const noexcept { return advice_; }

 private:
  int number_;
  std::string place_;
  contents_left left_;
  std::string advice_;
};

// "Runtime error NNN at PLACE.\r\n" with control characters in PLACE made visible; UTF-8 in
// PLACE stays only when the locale's character set (LC_CTYPE) is UTF-8.
std::string runtime_error_line(int number, std::string_view place);

}  // namespace quintavo
