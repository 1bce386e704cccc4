// SPDX-License-Identifier: GPL-3.0-or-later
// A reader of our output that goes away (a pipe into `head`): a write then fails with EPIPE
// instead of the process ending by SIGPIPE, so a batch can stop in order and say what it saved.
#pragma once

namespace quintavo {

// SIGPIPE ignored from here on; a write to a closed pipe fails with EPIPE.
void ignore_broken_pipe() noexcept;

}  // namespace quintavo
