// SPDX-License-Identifier: GPL-3.0-or-later
// A file a script hands the program whole, such as the changes of --apply.
#pragma once

#include <cstddef>
#include <string>

namespace quintavo {

// Every byte of the file `name`, or of standard input for "-", up to `limit` bytes and one more
// (so that the caller can tell a file past its bound, and /dev/zero ends); throws io_error at
// "opening NAME" or "reading NAME" ("standard input" for "-").
std::string read_input_file(const std::string& name, std::size_t limit);

// As read_input_file, from a descriptor open for reading, which stays open; `shown` names it in
// "reading SHOWN".
std::string read_input_descriptor(int fd, std::size_t limit, const std::string& shown);

}  // namespace quintavo
