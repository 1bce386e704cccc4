// SPDX-License-Identifier: GPL-3.0-or-later
// The modal notice: shows its lines and an OK button, waits, then puts back every cell under
// it and its shadow, the cursor position and shape.
#pragma once

#include <string>
#include <vector>

#include "screen/kit.h"

namespace quintavo {

// Throws screen_kit_error("Not enough memory to create window") when the cells under the
// window cannot be saved.
void show_notice(kit& k, const std::string& title, const std::vector<std::string>& texts);

}  // namespace quintavo
