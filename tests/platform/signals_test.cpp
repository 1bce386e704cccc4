#include "platform/signals.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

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

// A child that sends itself `number` inside a held_signals scope, saying through a pipe whether
// it was still there after the kill; whether the word came, and the child's wait status.
std::pair<bool, int> signal_inside_a_hold(int number) {
  int words[2];
  if (::pipe(words) != 0) return {false, -1};
  const int status = in_child(number, [&] {
    {
      const held_signals hold;
      ::kill(::getpid(), number);
      (void)!::write(words[1], "x", 1);
    }
    ::_exit(0);
  });
  ::close(words[1]);
  char word = 0;
  const bool said = ::read(words[0], &word, 1) == 1;
  ::close(words[0]);
  return {said, status};
}

TEST(held_signals, a_signal_that_can_wait_comes_at_the_end_of_the_scope) {
  for (const int number : {SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGABRT}) {
    const auto [said, status] = signal_inside_a_hold(number);
    EXPECT_TRUE(said) << sigabbrev_np(number) << " ended the process inside the scope";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == number) << sigabbrev_np(number);
  }
}

TEST(held_signals, a_fault_of_the_processor_is_never_held) {
  for (const int number : {SIGSEGV, SIGBUS, SIGILL, SIGFPE}) {
    const auto [said, status] = signal_inside_a_hold(number);
    EXPECT_FALSE(said) << sigabbrev_np(number) << " was held";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == number) << sigabbrev_np(number);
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
