// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <string_view>

namespace quintavo {

// The requested name is upper-cased and compared, followed by '=', with the start of each
// environment entry exactly; at most 255 characters of the value. Empty when not found.
std::string lookup_environment(std::string_view name);

}  // namespace quintavo
