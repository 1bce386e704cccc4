// SPDX-License-Identifier: GPL-3.0-or-later
// A test's own directory under /tmp, with run/ for the run directory and, when asked, start/ to
// start the editor from; and whole files in and out of it as bytes, or of run/ by name.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "support/run_files.h"
#include "support/script_run.h"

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

// A scratch root whose tests name the files of run/ alone, and run the binary on run/ with -C
// (OTHERRUN naming a directory that is not there, so that only -C can have found it).
template <class Base = ::testing::Test>
class scratch_run_root : public scratch_root<Base> {
 protected:
  void TearDown() override { this->remove_scratch_root(); }
  void write(const std::string& name, std::string_view bytes) {
    write_bytes(this->run_ / name, bytes);
  }
  std::optional<std::string> read(const std::string& name) { return read_bytes(this->run_ / name); }
  script_result quintavo(std::vector<std::string> arguments,
                         std::optional<std::string> input = std::nullopt) {
    script_options options;
    options.environment = {"OTHERRUN=" + (this->root_ / "elsewhere").string(), "LANG=C.UTF-8"};
    options.input = std::move(input);
    arguments.insert(arguments.end(), {"-C", this->run_.string()});
    return run_quintavo(arguments, options);
  }
};

}  // namespace quintavo::e2e
