// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/broken_pipe.h"

#include <csignal>

#include "platform/signals.h"

namespace quintavo {

// Turns SIGPIPE off through signals.h for the whole process, so writers must check for EPIPE.
void ignore_broken_pipe() noexcept { ignore_signal_from_now(SIGPIPE); }

}  // namespace quintavo
