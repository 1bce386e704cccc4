// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>

namespace quintavo::testing {

// The next allocation of exactly this many bytes throws std::bad_alloc; later ones succeed.
void fail_next_allocation_of(std::size_t bytes);
bool allocation_failure_pending();

}  // namespace quintavo::testing
