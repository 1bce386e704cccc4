// SPDX-License-Identifier: GPL-3.0-or-later
// The backend's one way of writing to the terminal; no ncurses here, so tests can reach it.
#pragma once

#include <cstddef>

namespace quintavo::ncurses_detail {

// Writes all of `data`, retrying after interrupting signals and short writes; gives up on an
// error or when the terminal takes nothing for a second. Async-signal-safe.
bool write_fully(int fd, const char* data, std::size_t length);

}  // namespace quintavo::ncurses_detail
