#include "platform/broken_pipe.h"

#include <csignal>

namespace quintavo {

void ignore_broken_pipe() noexcept {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, nullptr);
}

}  // namespace quintavo
