// SPDX-License-Identifier: GPL-3.0-or-later
// A test's own directory under /tmp, with run/ for the run directory and, when asked, start/ to
// start the editor from; and whole files in and out of it as bytes.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "support/run_files.h"

namespace quintavo::e2e {

// Whole files in and out, as every test that drives the binary writes them (run_files.h).
using reliability::read_bytes;
using reliability::write_bytes;

template <class Base = ::testing::Test>
class scratch_root : public Base {
 protected:
  // Makes /tmp/<prefix>-XXXXXX and run/ in it, and start/ when `with_start`; a fatal failure
  // when the directory cannot be made.
  void make_scratch_root(const std::string& prefix, bool with_start) {
    std::string pattern = "/tmp/" + prefix + "-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    run_ = root_ / "run";
    std::filesystem::create_directory(run_);
    if (with_start) {
      start_ = root_ / "start";
      std::filesystem::create_directory(start_);
    }
  }
  // Removes the directory and all it holds, quietly: a test that failed may leave anything.
  void remove_scratch_root() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  std::filesystem::path root_, run_, start_;
};

}  // namespace quintavo::e2e
