// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/noted_stops.h"

#include <poll.h>
#include <pthread.h>

#include <cerrno>
#include <csignal>

#include "platform/signals.h"

namespace quintavo {

// The three initializers run in the order the fields are declared, and each keeps whether its push
// took, so the destructor undoes only those.
stops_noted::stops_noted()
    : int_(push_signal_handler(SIGINT, note_stop_signal)),
      term_(push_signal_handler(SIGTERM, note_stop_signal)),
      hup_(push_signal_handler(SIGHUP, note_stop_signal)) {}

stops_noted::~stops_noted() {
  // Popped in the reverse of the order they were pushed.
  if (hup_) pop_signal_handler(SIGHUP);
  if (term_) pop_signal_handler(SIGTERM);
  if (int_) pop_signal_handler(SIGINT);
}

bool wait_readable_unless(int fd, bool (*noted)()) {
  sigset_t held;
  sigemptyset(&held);
  for (const int number : {SIGINT, SIGTERM, SIGHUP, SIGCONT}) sigaddset(&held, number);
  sigset_t before;
  ::pthread_sigmask(SIG_BLOCK, &held, &before);
  bool readable = false;
  // A signal that comes after this look stays pending until ppoll puts `before` back; its handler
  // then runs, ppoll fails with EINTR, and the loop looks again.
  while (!noted()) {
    pollfd wait{fd, POLLIN, 0};
    // A failure other than EINTR also ends the wait as readable.
    if (::ppoll(&wait, 1, nullptr, &before) >= 0 || errno != EINTR) {
      readable = true;
      break;
    }
  }
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return readable;
}

const char* stop_name(int signal_number) noexcept {
  switch (signal_number) {
    case SIGINT: return "INT";
    case SIGTERM: return "TERM";
    case SIGHUP: return "HUP";
    default: return "a signal";
  }
}

}  // namespace quintavo
