// SPDX-License-Identifier: GPL-3.0-or-later
// The one way a whole buffer is written to a descriptor outside the terminal backend.
#pragma once

#include <string_view>

namespace quintavo {

// What an interrupting signal does to the write: nothing (it goes on), or, once a stop is
// noted (pending_stop in noted_stops.h), ends it with EINTR.
enum class on_interrupt { go_on, end_at_stop };

// Writes all of `bytes` to `fd`, again after an interrupting signal and after a short write.
// 0 when all were written; else the errno of the failed write, ENOSPC for one that took
// nothing.
int write_all(int fd, std::string_view bytes, on_interrupt interrupted = on_interrupt::go_on);

}  // namespace quintavo
