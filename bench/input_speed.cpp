// SPDX-License-Identifier: GPL-3.0-or-later
// Drives the real editor through a pseudo-terminal and measures its input side: the time from
// a typed key to the first byte of its echo (the comment field, "x" and Backspace in turn), and
// the time a bracketed paste of N bytes takes from its first byte written to the first byte of
// the field's redraw after it.
//
// usage: input_speed [--binary PATH] [--keys N] [--paste-bytes N] [--runs R]
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

#ifndef QUINTAVO_BINARY
#define QUINTAVO_BINARY "quintavo"
#endif

struct editor {
  pid_t pid = -1;
  int master = -1;
};

editor start(const std::string& binary, const fs::path& run_dir) {
  winsize size{};
  size.ws_row = 25;
  size.ws_col = 80;
  editor e;
  e.pid = forkpty(&e.master, nullptr, nullptr, &size);
  if (e.pid < 0) {
    std::perror("forkpty");
    std::exit(1);
  }
  if (e.pid == 0) {
    setenv("OTHERRUN", run_dir.c_str(), 1);
    setenv("TERM", "xterm-256color", 1);
    setenv("LANG", "C.UTF-8", 1);
    execl(binary.c_str(), binary.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  fcntl(e.master, F_SETFL, fcntl(e.master, F_GETFL) | O_NONBLOCK);
  return e;
}

// Reads what is there, waiting up to `wait_ms` for the first of it; the bytes read.
std::size_t drain(int master, int wait_ms, std::string* into = nullptr) {
  std::size_t total = 0;
  char buffer[65536];
  for (;;) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, total == 0 ? wait_ms : 0) <= 0) return total;
    const ssize_t got = read(master, buffer, sizeof buffer);
    if (got <= 0) return total;
    total += static_cast<std::size_t>(got);
    if (into != nullptr) into->append(buffer, static_cast<std::size_t>(got));
  }
}

void wait_for(int master, std::string_view text) {
  std::string seen;
  const auto begin = clock_type::now();
  while (seen.find(text) == std::string::npos) {
    if (clock_type::now() - begin > std::chrono::seconds(10)) {
      std::fprintf(stderr, "input_speed: the editor never showed \"%.*s\"\n",
                   static_cast<int>(text.size()), text.data());
      std::exit(1);
    }
    drain(master, 100, &seen);
  }
}

// Writes all of `bytes`, reading the editor's output meanwhile so that it never blocks; the
// time from the first byte written to the first byte read once every byte is written.
double send_and_time_echo(int master, std::string_view bytes) {
  const auto begin = clock_type::now();
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    pollfd p{master, POLLOUT, 0};
    if (poll(&p, 1, 1000) <= 0) continue;
    const ssize_t put =
        write(master, bytes.data() + sent, std::min<std::size_t>(65536, bytes.size() - sent));
    if (put > 0)
      sent += static_cast<std::size_t>(put);
    else if (errno != EAGAIN && errno != EINTR)
      std::exit(1);
  }
  char buffer[4096];
  for (;;) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 10'000) <= 0) {
      std::fprintf(stderr, "input_speed: no echo within 10 s\n");
      std::exit(1);
    }
    if (read(master, buffer, sizeof buffer) > 0) break;
  }
  const auto end = clock_type::now();
  drain(master, 20);  // the rest of the echo
  return std::chrono::duration<double>(end - begin).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0
                   : v[std::min(v.size() - 1,
                                static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

}  // namespace

int main(int argc, char** argv) {
  std::string binary = QUINTAVO_BINARY;
  std::size_t keys = 400;
  std::size_t paste_bytes = 1 << 20;
  int runs = 5;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--binary" && i + 1 < argc)
      binary = argv[++i];
    else if (a == "--keys" && i + 1 < argc)
      keys = std::strtoul(argv[++i], nullptr, 10);
    else if (a == "--paste-bytes" && i + 1 < argc)
      paste_bytes = std::strtoul(argv[++i], nullptr, 10);
    else if (a == "--runs" && i + 1 < argc)
      runs = std::atoi(argv[++i]);
    else {
      std::fprintf(stderr,
                   "usage: input_speed [--binary PATH] [--keys N] [--paste-bytes N] [--runs R]\n");
      return 2;
    }
  }
  const fs::path run_dir =
      fs::temp_directory_path() / ("quintavo-input-" + std::to_string(getpid()));
  fs::create_directories(run_dir);
  std::ofstream(run_dir / "ONE.EXE", std::ios::binary) << "MZ";

  std::vector<double> latencies;
  std::vector<double> pastes;
  for (int run = 0; run < runs; ++run) {
    const editor e = start(binary, run_dir);
    wait_for(e.master, "Filename");
    drain(e.master, 200);
    send_and_time_echo(e.master, "\r");  // the level as it stands: on to the comment field
    for (std::size_t k = 0; k < keys; ++k)
      latencies.push_back(send_and_time_echo(e.master, k % 2 == 0 ? "x" : "\x7f"));
    std::string paste = "\x1b[200~";
    paste.append(paste_bytes, 'a');
    paste += "\x1b[201~";
    pastes.push_back(send_and_time_echo(e.master, paste));
    kill(e.pid, SIGKILL);
    waitpid(e.pid, nullptr, 0);
    close(e.master);
  }
  fs::remove_all(run_dir);

  std::printf("binary %s\n", binary.c_str());
  std::printf("key to echo, %zu keys x %d runs: median %.1f us, 90th percentile %.1f us\n", keys,
              runs, median(latencies) * 1e6, percentile(latencies, 0.9) * 1e6);
  std::printf("bracketed paste of %zu bytes, %d runs: median %.3f s (min %.3f, max %.3f)\n",
              paste_bytes, runs, median(pastes), *std::min_element(pastes.begin(), pastes.end()),
              *std::max_element(pastes.begin(), pastes.end()));
  return 0;
}
