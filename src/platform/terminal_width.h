// SPDX-License-Identifier: GPL-3.0-or-later
// How wide the terminal is that an output goes to, for text laid out in its columns.
#pragma once

#include <cstddef>
#include <optional>

namespace quintavo {

// nullopt when `fd` is no terminal; else its columns, or 0 when the terminal does not say.
std::optional<std::size_t> terminal_columns(int fd);

}  // namespace quintavo
