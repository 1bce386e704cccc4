// SPDX-License-Identifier: GPL-3.0-or-later
#include "records/change_batch.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/scratch.h"

namespace quintavo {
namespace {

using testing::read_file;
using testing::scratch_dir;
using testing::working_directory_guard;
using testing::write_file;

// A save that fails in the middle of a batch (a directory stands in the record's place): a
// script's batch stops there, a screen's goes on with the records after it; both name it.
TEST(change_batch, after_a_failed_save_stops_or_goes_on_as_its_policy_says) {
  struct policy_case {
    after_failed_save policy;
    std::string c_after;  // C.QTV once the batch is done
    std::vector<std::string> saved;
  };
  const std::vector<policy_case> cases = {
      {after_failed_save::stop, "1\r\nc\r\n", {"A.QTV"}},
      {after_failed_save::go_on, "4\r\nc\r\n", {"A.QTV", "C.QTV"}},
  };
  for (const policy_case& c : cases) {
    SCOPED_TRACE(c.policy == after_failed_save::stop ? "stop" : "go on");
    const working_directory_guard guard;
    const scratch_dir scratch;
    ASSERT_EQ(::chdir(scratch.path().c_str()), 0);
    write_file(scratch / "A.QTV", "1\r\na\r\n");
    std::filesystem::create_directory(scratch / "B.QTV");
    write_file(scratch / "C.QTV", "1\r\nc\r\n");
    change_batch batch(scratch.path(), "set", {.after_failure = c.policy});
    std::vector<bool> outcomes;
    for (const char* program : {"A.EXE", "B.EXE", "C.EXE"})
      outcomes.push_back(batch.change(program, 4, std::nullopt).has_value());
    batch.finish();
    EXPECT_EQ(outcomes, (std::vector<bool>{true, false, c.policy == after_failed_save::go_on}));
    EXPECT_EQ(batch.stopped(), c.policy == after_failed_save::stop);
    ASSERT_EQ(batch.failures().size(), 1u);
    EXPECT_EQ(batch.failures()[0].record_file, "B.QTV");
    EXPECT_EQ(batch.saved(), c.saved);
    EXPECT_EQ(read_file(scratch / "A.QTV"), "4\r\na\r\n");
    EXPECT_EQ(read_file(scratch / "C.QTV"), c.c_after);
  }
}

}  // namespace
}  // namespace quintavo
