// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/held_call.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>
#include <utility>

namespace quintavo::testing_support {

// Makes two FIFOs and the environment through which a preloaded shim stops a run at a chosen
// system call and lets it go on. The constructor opens both FIFOs before environment() passes
// their directory to the run; wait_held() then polls one and release() writes to the other. A
// failed set-up leaves a descriptor at -1, which the later methods test before they use it.
std::vector<std::string> with_shim_preloaded(std::vector<std::string> more) {
  std::string asan = "ASAN_OPTIONS=verify_asan_link_order=0";
  if (const char* passed = std::getenv("ASAN_OPTIONS")) asan += std::string(":") + passed;
  more.insert(more.end(), {"LD_PRELOAD=" HOLD_CALL_SHIM, std::move(asan)});
  return more;
}

held_call::held_call(std::filesystem::path fifos) : fifos_(std::move(fifos)) {
  std::error_code ignored;
  std::filesystem::create_directories(fifos_, ignored);
  if (::mkfifo((fifos_ / "held").c_str(), 0600) != 0 ||
      ::mkfifo((fifos_ / "release").c_str(), 0600) != 0)
    return;
  held_ = ::open((fifos_ / "held").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  // Read and write, because on Linux a write-only open would block until the shim opens its end.
  release_ = ::open((fifos_ / "release").c_str(), O_RDWR | O_CLOEXEC);
}

held_call::~held_call() {
  if (held_ >= 0) ::close(held_);
  if (release_ >= 0) ::close(release_);
  std::error_code ignored;
  std::filesystem::remove_all(fifos_, ignored);
}

std::vector<std::string> held_call::environment(std::string_view call, int nth,
                                                std::vector<std::string> more) const {
  more.push_back("QUINTAVO_TEST_HOLD=" + std::string(call));
  if (nth != 1) more.push_back("QUINTAVO_TEST_HOLD_NTH=" + std::to_string(nth));
  more.push_back("QUINTAVO_TEST_HOLD_FIFOS=" + fifos_.string());
  return with_shim_preloaded(std::move(more));
}

bool held_call::wait_held(std::chrono::milliseconds timeout) const {
  pollfd wait{held_, POLLIN, 0};
  // poll leaves the byte in the FIFO, so asking again after a hold succeeds at once.
  return held_ >= 0 && ::poll(&wait, 1, static_cast<int>(timeout.count())) == 1;
}

bool held_call::release() const { return release_ >= 0 && ::write(release_, "r", 1) == 1; }

}  // namespace quintavo::testing_support
