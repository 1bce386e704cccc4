#include "platform/signals.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>

namespace quintavo {

std::vector<int> fatal_signals() {
  std::vector<int> list{SIGQUIT, SIGILL,  SIGTRAP, SIGABRT,   SIGBUS,  SIGFPE,  SIGSEGV, SIGUSR1,
                        SIGUSR2, SIGPIPE, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGSYS};
#ifdef SIGIO
  list.push_back(SIGIO);
#endif
#ifdef SIGPOLL
  list.push_back(SIGPOLL);
#endif
#ifdef SIGPWR
  list.push_back(SIGPWR);
#endif
#ifdef SIGSTKFLT
  list.push_back(SIGSTKFLT);
#endif
#ifdef SIGEMT
  list.push_back(SIGEMT);
#endif
#ifdef SIGLOST
  list.push_back(SIGLOST);
#endif
#ifdef SIGRTMIN
  for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) list.push_back(s);
#endif
  std::sort(list.begin(), list.end());
  list.erase(std::unique(list.begin(), list.end()), list.end());
  return list;
}

void end_by_signal(int signal_number) noexcept {
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  ::sigaction(signal_number, &default_action, nullptr);
  sigset_t self;
  sigemptyset(&self);
  sigaddset(&self, signal_number);
  ::pthread_sigmask(SIG_UNBLOCK, &self, nullptr);
  ::raise(signal_number);
  ::_exit(128 + signal_number);  // only if the signal could not end the process
}

held_signals::held_signals() noexcept {
  sigset_t held;
  sigfillset(&held);
  for (const int fault : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGSYS})
    sigdelset(&held, fault);
  ::pthread_sigmask(SIG_BLOCK, &held, &before_);
}

held_signals::~held_signals() { ::pthread_sigmask(SIG_SETMASK, &before_, nullptr); }

}  // namespace quintavo
