// SPDX-License-Identifier: GPL-3.0-or-later
// The terminal writer against interrupting signals: a slow reader on a small pipe, and a
// signal without SA_RESTART cutting into the writes again and again. Every byte arrives, in
// order: a reset sequence that loses a byte to a signal leaves the terminal half restored.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "terminal/ncurses_write.h"

namespace {

std::atomic<int> interruptions{0};
extern "C" void count_interruption(int) { interruptions.fetch_add(1, std::memory_order_relaxed); }

TEST(write_fully, every_byte_arrives_in_order_through_interrupting_signals) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ::fcntl(ends[1], F_SETPIPE_SZ, 4096);
  struct sigaction action {};
  struct sigaction old {};
  action.sa_handler = count_interruption;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a blocked write returns early
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &old), 0);

  std::string data;
  for (int i = 0; data.size() < 512 * 1024; ++i)
    data += "\033[" + std::to_string(i % 97) + ";" + std::to_string(i % 13) + "H";

  std::atomic<bool> written{false};
  bool result = false;
  std::thread writer([&] {
    result = quintavo::ncurses_detail::write_fully(ends[1], data.data(), data.size());
    written = true;
  });
  std::string got;
  char buffer[512];
  ::fcntl(ends[0], F_SETFL, O_NONBLOCK);
  while (got.size() < data.size()) {
    // Small, slow reads keep the writer blocked, so that the signal finds it inside write.
    if (!written) ::pthread_kill(writer.native_handle(), SIGUSR1);
    const ssize_t n = ::read(ends[0], buffer, sizeof buffer);
    if (n > 0) {
      got.append(buffer, static_cast<std::size_t>(n));
    } else if (written) {
      break;  // the writer has given up or is done, and the pipe is empty
    }
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  writer.join();
  ::sigaction(SIGUSR1, &old, nullptr);
  ::close(ends[0]);
  ::close(ends[1]);
  EXPECT_TRUE(result);
  EXPECT_TRUE(written);
  EXPECT_GT(interruptions.load(), 0);
  EXPECT_EQ(got.size(), data.size());
  EXPECT_TRUE(got == data) << "the bytes differ";
}

TEST(write_fully, an_error_is_reported_not_retried) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ::close(ends[0]);
  struct sigaction ignore {};
  struct sigaction old {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, &old);
  EXPECT_FALSE(quintavo::ncurses_detail::write_fully(ends[1], "abc", 3));  // EPIPE
  ::sigaction(SIGPIPE, &old, nullptr);
  ::close(ends[1]);
}

}  // namespace
