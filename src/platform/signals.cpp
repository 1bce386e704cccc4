// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/signals.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <array>

namespace quintavo {

// Manages how the process meets signals: the chain of handlers, the noted stop and the holds on
// delivery. A push stores the action it replaces and a pop restores the last one stored. The hold
// scopes share one saved mask, which signals_let_through puts back for its own scope. A stop shows
// in pending_stop_signal whether it was noted or still waits behind a hold. The list here is
// sorted to drop duplicates, as SIGIO and SIGPOLL are one number on Linux.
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

// Default action and unblocking both come before the raise: a handler would run instead, and a
// blocked signal would stay pending. The fallback status follows the shell's form, 130 for SIGINT
// (128 + 2).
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

namespace {

// Per signal: the actions below each push, and whether the signal was ignored when first met.
struct chain_link {
  std::vector<struct sigaction> below;
  bool met = false;
  // Judged at the first push, before an action of ours is in place; judged later, a SIG_IGN pushed
  // here would pass for an inherited one.
  bool ignored_at_start = false;
};
std::array<chain_link, NSIG> chain;

bool is_ignored(const struct sigaction& action) {
  return (action.sa_flags & SA_SIGINFO) == 0 && action.sa_handler == SIG_IGN;
}

enum class if_ignored { stays_ignored, overridden };

// True means an action went onto the chain. Pop only after true, or another caller's push is taken
// off.
bool push_handler(int signal_number, void (*handler)(int), int flags, if_ignored ignored) {
  if (signal_number <= 0 || signal_number >= NSIG) return false;
  chain_link& link = chain[static_cast<std::size_t>(signal_number)];
  struct sigaction old {};
  if (::sigaction(signal_number, nullptr, &old) != 0) return false;
  if (!link.met) {
    link.met = true;
    link.ignored_at_start = is_ignored(old);
  }
  if (link.ignored_at_start && ignored == if_ignored::stays_ignored) return false;
  struct sigaction action {};
  action.sa_handler = handler;
  // Other signals wait while the handler runs, so handlers pushed here do not interrupt one
  // another.
  sigfillset(&action.sa_mask);
  action.sa_flags = flags;
  if (::sigaction(signal_number, &action, nullptr) != 0) return false;
  link.below.push_back(old);
  return true;
}

}  // namespace

bool push_signal_handler(int signal_number, void (*handler)(int), int flags) {
  return push_handler(signal_number, handler, flags, if_ignored::stays_ignored);
}

bool push_signal_handler_always(int signal_number, void (*handler)(int), int flags) {
  return push_handler(signal_number, handler, flags, if_ignored::overridden);
}

void ignore_signal_from_now(int signal_number) noexcept {
  if (signal_number <= 0 || signal_number >= NSIG) return;
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  if (::sigaction(signal_number, &ignore, nullptr) != 0) return;
  // From here on push_signal_handler returns false for this signal; push_signal_handler_always
  // still gets through.
  chain_link& link = chain[static_cast<std::size_t>(signal_number)];
  link.met = true;
  link.ignored_at_start = true;
}

void pop_signal_handler(int signal_number) {
  if (signal_number <= 0 || signal_number >= NSIG) return;
  chain_link& link = chain[static_cast<std::size_t>(signal_number)];
  if (link.below.empty()) return;
  (void)::sigaction(signal_number, &link.below.back(), nullptr);
  link.below.pop_back();
}

namespace {

// Written from a handler, hence the type. 0 means none, and a later stop replaces an earlier one.
volatile std::sig_atomic_t noted_stop = 0;

}  // namespace

void note_stop_signal(int signal_number) noexcept { noted_stop = signal_number; }

void forget_stop_signal() noexcept { noted_stop = 0; }

int pending_stop_signal() noexcept {
  if (const int noted = noted_stop; noted != 0) return noted;
  sigset_t waiting;
  if (::sigpending(&waiting) != 0) return 0;
  // A blocked stop has run no handler yet, so the pending set is asked too. With SIGTERM and
  // SIGINT both waiting, SIGINT is returned; neither is taken off.
  for (const int number : {SIGINT, SIGTERM, SIGHUP})
    if (sigismember(&waiting, number) == 1) return number;
  return 0;
}

namespace {

int hold_depth = 0;         // held_signals scopes open now
int stops_kept_depth = 0;   // stops_kept_held scopes open now
sigset_t mask_before_hold;  // the mask the outermost of them found

}  // namespace

held_signals::held_signals() noexcept {
  // Only the outermost scope saves the mask. A nested one would save the blocked mask, and the
  // last destructor would then leave signals blocked.
  if (hold_depth++ > 0) return;
  sigset_t held;
  sigfillset(&held);
  // On Linux a fault the process causes itself kills it at once when blocked, without its handler,
  // so these stay open.
  for (const int fault : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGSYS})
    sigdelset(&held, fault);
  ::pthread_sigmask(SIG_BLOCK, &held, &mask_before_hold);
}

held_signals::~held_signals() {
  if (--hold_depth > 0) return;
  ::pthread_sigmask(SIG_SETMASK, &mask_before_hold, nullptr);
}

signals_let_through::signals_let_through() noexcept {
  if (hold_depth == 0) return;
  sigset_t let = mask_before_hold;
  // The stops remain blocked even here, so they stay pending, where pending_stop_signal finds
  // them.
  if (stops_kept_depth > 0) {
    for (const int stop : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&let, stop);
  }
  let_through_ = ::pthread_sigmask(SIG_SETMASK, &let, &held_) == 0;
}

stops_kept_held::stops_kept_held() noexcept { ++stops_kept_depth; }

stops_kept_held::~stops_kept_held() { --stops_kept_depth; }

signals_let_through::~signals_let_through() {
  // Puts back the mask found at the start of this scope, so the hold around it goes on.
  if (let_through_) ::pthread_sigmask(SIG_SETMASK, &held_, nullptr);
}

}  // namespace quintavo
