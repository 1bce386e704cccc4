// SPDX-License-Identifier: GPL-3.0-or-later
#include "records/expected_record.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "records/record_row.h"
#include "records/stored_record.h"
#include "support/scratch.h"

namespace quintavo {
namespace {

using testing::scratch_dir;
using testing::working_directory_guard;
using testing::write_file;

// The check before a batch asks a row, the write under the lock a read: the two give one answer
// for every kind of record and every before.
TEST(expected_record, a_read_and_its_row_give_one_answer_for_every_record_and_before) {
  const working_directory_guard guard;
  const scratch_dir scratch;
  ASSERT_EQ(::chdir(scratch.path().c_str()), 0);
  struct case_ {
    const char* what;
    std::optional<std::string> bytes;  // none: no record; "/dir": a directory in its place
    std::optional<access_record> before;
    bool holds;
  };
  const std::vector<case_> cases = {
      {"none expected, none there", std::nullopt, std::nullopt, true},
      {"none expected, one there", "3\r\nold\r\n", std::nullopt, false},
      {"one expected, none there", std::nullopt, access_record{3, "old"}, false},
      {"the very level and comment", "3\r\nold\r\n", access_record{3, "old"}, true},
      {"another level", "4\r\nold\r\n", access_record{3, "old"}, false},
      {"another comment", "3\r\nnew\r\n", access_record{3, "old"}, false},
      {"a level out of range, as read", "999\r\nx\r\n", access_record{999, "x"}, true},
      {"a record that does not read", "x\r\n", access_record{0, ""}, false},
      {"a directory in its place, one expected", "/dir", access_record{0, ""}, false},
      {"a directory in its place, none expected", "/dir", std::nullopt, false},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(scratch / "MENU.QTV");
    if (c.bytes == "/dir") {
      std::filesystem::create_directory(scratch / "MENU.QTV");
    } else if (c.bytes) {
      write_file(scratch / "MENU.QTV", *c.bytes);
    }
    const expected_record expected{c.before};
    EXPECT_EQ(holds_expected(read_record("MENU.QTV"), expected), c.holds);
    EXPECT_EQ(holds_expected(read_record_row("MENU.EXE"), expected), c.holds);
  }
}

}  // namespace
}  // namespace quintavo
