// The one way a whole buffer is written to a descriptor outside the terminal backend.
#pragma once

#include <string_view>

namespace quintavo {

// Writes all of `bytes` to `fd`, again after an interrupting signal and after a short write.
// 0 when all were written; else the errno of the failed write, ENOSPC for one that took
// nothing.
int write_all(int fd, std::string_view bytes) noexcept;

}  // namespace quintavo
