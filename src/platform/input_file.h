// A file a script hands the program whole, such as the changes of --apply.
#pragma once

#include <string>

namespace quintavo {

// Every byte of the file `name`, or of standard input for "-"; throws io_error at "opening NAME"
// or "reading NAME" ("standard input" for "-").
std::string read_input_file(const std::string& name);

}  // namespace quintavo
