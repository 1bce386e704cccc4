// SPDX-License-Identifier: GPL-3.0-or-later
// The real binary held at a system call by the preloaded shim (tests/reliability/shim): two
// FIFOs, one the shim writes a byte to once the chosen call is held, one it reads a byte from
// to let it return; or the shim preloaded alone, for what else it does (an EIO, a refused
// flock).
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quintavo::testing_support {

// `more`, then LD_PRELOAD naming the shim and the sanitizer's options it needs (preloaded, it
// comes before the sanitizer's runtime, whose link-order check would refuse that), with the
// caller's ASAN_OPTIONS after them.
std::vector<std::string> with_shim_preloaded(std::vector<std::string> more = {});

class held_call {
 public:
  // Makes the FIFOs in the new directory `fifos` and opens this side of both, so that neither
  // side's open blocks.
  explicit held_call(std::filesystem::path fifos);
  // Closes this side and removes the directory.
  ~held_call();
  held_call(const held_call&) = delete;
  held_call& operator=(const held_call&) = delete;

  // Whether the FIFOs were made and opened.
  bool ready() const { return held_ >= 0 && release_ >= 0; }
  // The run's environment: `more`, then the shim preloaded, told where the FIFOs are and which
  // call to hold: `call` ("fsync", "ftruncate", "unlink", "read"), the `nth` such call on a regular
  // file.
  std::vector<std::string> environment(std::string_view call, int nth = 1,
                                       std::vector<std::string> more = {}) const;
  // Readable once the run is held: for a harness that pumps a terminal meanwhile.
  int held_fd() const { return held_; }
  // Whether the run was held within `timeout`.
  bool wait_held(std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
  // Lets the held call return; whether the byte that says so was written.
  bool release() const;

 private:
  std::filesystem::path fifos_;
  int held_ = -1;
  int release_ = -1;
};

}  // namespace quintavo::testing_support
