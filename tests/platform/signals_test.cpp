// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/signals.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <string>
#include <vector>

namespace quintavo {
namespace {

// Runs `body` in a child process with `number` at its default action; the child's wait status.
template <class function>
int in_child(int number, function body) {
  const pid_t child = ::fork();
  if (child == 0) {
    std::signal(number, SIG_DFL);  // the sanitizers catch some
    body();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return status;
}

// A child that sends itself `number` inside `body`'s scopes (body calls the send it is given)
// and writes a word just after the kill; whether the word came, and the child's wait status.
std::string describe(int status) {
  if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
  return "signal " + std::to_string(WTERMSIG(status));
}

template <class function>
std::pair<bool, int> sent_inside(int number, function body) {
  int words[2];
  if (::pipe(words) != 0) return {false, -1};
  const int status = in_child(number, [&] {
    body([&] {
      ::kill(::getpid(), number);
      (void)!::write(words[1], "x", 1);
    });
    ::_exit(0);
  });
  ::close(words[1]);
  char word = 0;
  const bool said = ::read(words[0], &word, 1) == 1;
  ::close(words[0]);
  return {said, status};
}

std::pair<bool, int> signal_inside_a_hold(int number) {
  return sent_inside(number, [](const auto& send) {
    const held_signals hold;
    send();
  });
}

TEST(held_signals, a_signal_that_can_wait_comes_at_the_end_of_the_scope) {
  for (const int number : {SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGABRT}) {
    const auto [said, status] = signal_inside_a_hold(number);
    EXPECT_TRUE(said) << sigabbrev_np(number) << " ended the process inside the scope";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == number) << sigabbrev_np(number);
  }
}

// What a loop of saves under a hold asks before each save: the stop that waits, and only a stop.
TEST(pending_stop_signal, names_a_stop_held_back_and_nothing_else) {
  for (const int number : {SIGTERM, SIGINT, SIGHUP, SIGUSR1}) {
    const int status = in_child(number, [number] {
      const held_signals hold;
      if (pending_stop_signal() != 0) ::_exit(10);
      ::kill(::getpid(), number);
      const int stop = number == SIGUSR1 ? 0 : number;
      ::_exit(pending_stop_signal() == stop ? 0 : 11);
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << sigabbrev_np(number) << ": status " << status;
  }
}

// Holds nest, the outermost decides; a let-through inside a hold delivers at once, and the
// hold is back after it.
TEST(held_signals, nested_holds_and_a_let_through_inside_them) {
  using send = std::function<void()>;
  struct case_ {
    const char* what;
    std::function<void(const send&)> body;
    bool said;  // the process lived on after the kill
  };
  const std::vector<case_> cases = {
      {"a hold inside another, ended before the kill",
       [](const send& kill) {
         const held_signals outer;
         { const held_signals inner; }
         kill();
       },
       true},
      {"a let-through inside two holds",
       [](const send& kill) {
         const held_signals outer;
         const held_signals inner;
         const signals_let_through waiting;
         kill();
       },
       false},
      {"a let-through inside a hold that keeps the stops held",
       [](const send& kill) {
         const held_signals hold;
         const stops_kept_held stops;
         const signals_let_through waiting;
         kill();
       },
       true},
      {"a hold after a let-through within it",
       [](const send& kill) {
         const held_signals hold;
         { const signals_let_through waiting; }
         kill();
       },
       true},
  };
  for (const case_& c : cases) {
    const auto [said, status] = sent_inside(SIGTERM, c.body);
    EXPECT_EQ(said, c.said) << c.what;
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << c.what << ": " << status;
  }
}

TEST(held_signals, a_fault_of_the_processor_is_never_held) {
  for (const int number : {SIGSEGV, SIGBUS, SIGILL, SIGFPE}) {
    const auto [said, status] = signal_inside_a_hold(number);
    EXPECT_FALSE(said) << sigabbrev_np(number) << " was held";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == number) << sigabbrev_np(number);
  }
}

// A stop is named while it waits, caught by the note or held back, and no longer once forgotten
// or let through; the child's exit status is the first check that failed.
TEST(pending_stop_signal, names_a_noted_or_held_stop_until_it_is_acted_on) {
  for (const int n : {SIGINT, SIGTERM, SIGHUP}) {
    static int number = 0;
    number = n;
    const int status = in_child(n, [] {
      if (pending_stop_signal() != 0) ::_exit(10);
      if (!push_signal_handler(number, [](int s) { note_stop_signal(s); })) ::_exit(11);
      ::raise(number);
      if (pending_stop_signal() != number) ::_exit(12);
      forget_stop_signal();
      if (pending_stop_signal() != 0) ::_exit(13);
      pop_signal_handler(number);
      {
        const held_signals hold;
        ::raise(number);
        if (pending_stop_signal() != number) ::_exit(14);
      }
      ::_exit(15);  // the held signal ends the child as it is let through
    });
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == n)
        << sigabbrev_np(n) << ": " << describe(status);
  }
}

extern "C" void ignore_it(int) {}

// From inside a handler, where the signal is blocked and the handler would catch it again.
TEST(end_by_signal, ends_by_the_signal_even_from_its_own_handler) {
  static int number = 0;
  for (const int n : {SIGTERM, SIGUSR1, SIGSEGV}) {
    number = n;
    const int status = in_child(n, [] {
      struct sigaction action {};
      action.sa_handler = [](int s) { end_by_signal(s); };
      sigemptyset(&action.sa_mask);
      ::sigaction(number, &action, nullptr);
      ::raise(number);
      ::_exit(3);
    });
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == n) << sigabbrev_np(n) << ": " << status;
  }
}

}  // namespace
}  // namespace quintavo

namespace quintavo {
namespace {

extern "C" void first_handler(int) {}
extern "C" void second_handler(int) {}

void (*handler_of(int number))(int) {
  struct sigaction now {};
  ::sigaction(number, nullptr, &now);
  return now.sa_handler;
}

// Each push is undone by its pop, whoever pushed below it; a signal the parent ignored stays
// ignored for pushes that keep it so, decided at the first push and not by what came later.
TEST(signal_chain, pushes_stack_and_a_signal_ignored_at_start_stays_ignored) {
  struct case_ {
    const char* what;
    void (*at_start)(int);
    void (*after_first_push)(int);  // the handler above ours, after the first push
    void (*after_always)(int);      // after push_signal_handler_always(second) over it
  };
  const case_ cases[] = {
      {"at its default", SIG_DFL, first_handler, second_handler},
      {"ignored at start", SIG_IGN, SIG_IGN, second_handler},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.what);
    const int status = in_child(SIGUSR2, [&] {
      std::signal(SIGUSR2, c.at_start);
      bool ok = push_signal_handler(SIGUSR2, first_handler) == (c.at_start == SIG_DFL);
      ok = ok && handler_of(SIGUSR2) == c.after_first_push;
      // Set beside the chain after it met the signal: the start decided it, not this.
      std::signal(SIGUSR2, c.at_start == SIG_DFL ? SIG_IGN : SIG_DFL);
      const bool second = push_signal_handler(SIGUSR2, second_handler);
      ok = ok && second == (c.at_start == SIG_DFL);
      if (second) pop_signal_handler(SIGUSR2);
      std::signal(SIGUSR2, c.after_first_push);
      ok = ok && push_signal_handler_always(SIGUSR2, second_handler);
      ok = ok && handler_of(SIGUSR2) == c.after_always;
      pop_signal_handler(SIGUSR2);
      ok = ok && handler_of(SIGUSR2) == c.after_first_push;
      if (c.at_start == SIG_DFL) pop_signal_handler(SIGUSR2);
      ok = ok && handler_of(SIGUSR2) == c.at_start;
      ::_exit(ok ? 0 : 1);
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
}

// A signal the program itself chose to ignore (SIGPIPE for a batch) is kept so by every push
// that keeps a parent's ignored signals, as one ignored at start would be.
TEST(signal_chain, a_signal_ignored_from_now_stays_ignored_for_later_pushes) {
  const int status = in_child(SIGUSR2, [] {
    ignore_signal_from_now(SIGUSR2);
    bool ok = handler_of(SIGUSR2) == SIG_IGN;
    ok = ok && !push_signal_handler(SIGUSR2, first_handler) && handler_of(SIGUSR2) == SIG_IGN;
    ok = ok && push_signal_handler_always(SIGUSR2, second_handler);
    ok = ok && handler_of(SIGUSR2) == second_handler;
    pop_signal_handler(SIGUSR2);
    ok = ok && handler_of(SIGUSR2) == SIG_IGN;
    ::_exit(ok ? 0 : 1);
  });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace quintavo
