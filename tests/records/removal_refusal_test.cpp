// SPDX-License-Identifier: GPL-3.0-or-later
// The refusal before a removal of a record several programs use: the others named, sorted and
// each once, only where a record is there and a program that uses it is left out.
#include "records/removal_refusal.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace quintavo {
namespace {

// Runs a table of cases through the refusal text and through the list of programs left out, and
// checks that the two agree. A row's state is not set directly but follows from its fields: an
// absent one carries just its program, any other also a record name, level and comment. Each case
// asserts that state before using the row.
record_row row_of(record_state state) {
  record_row row;
  row.program = "MENU.EXE";
  if (state == record_state::absent) return row;
  row.record = "menu.qtv";
  row.level = 4;
  row.comment = "old";
  return row;
}

TEST(removal_refusal, a_shared_record_waits_for_every_program_that_uses_it) {
  // The common tail of every refusal; the words before it change from "a shared record" to "a
  // record" in the case where the sole user is not named.
  const std::string rule = " is removed only when all its programs are named";
  const struct {
    const char* what;
    record_state state;
    std::vector<std::string> users;
    std::set<std::string> removed;
    std::string refusal;
  } cases[] = {
      {"its one program", record_state::ok, {"MENU.EXE"}, {"MENU.EXE"}, ""},
      {"all of its programs",
       record_state::ok,
       {"MENU.EXE", "MENU.COM"},
       {"MENU.COM", "MENU.EXE"},
       ""},
      {"one of two",
       record_state::ok,
       {"MENU.EXE", "MENU.COM"},
       {"MENU.EXE"},
       "menu.qtv: used by MENU.COM too: a shared record" + rule},
      {"the others sorted, each once",
       record_state::ok,
       {"MENU.EXE", "MENU.COM", "MENU.BAT", "MENU.COM"},
       {"MENU.EXE"},
       "menu.qtv: used by MENU.BAT, MENU.COM too: a shared record" + rule},
      {"none of them (a line that took it for an orphan)",
       record_state::ok,
       {"MENU.EXE"},
       {},
       "menu.qtv: used by MENU.EXE: a record" + rule},
      {"no record there", record_state::absent, {"MENU.EXE", "MENU.COM"}, {"MENU.EXE"}, ""},
      {"no program uses it", record_state::ok, {}, {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const record_row row = row_of(c.state);
    ASSERT_EQ(row.state(), c.state);
    // Stands in for the caller's selection: true for a program that is being removed in this case.
    const auto removes = [&](std::string_view program) {
      return c.removed.contains(std::string(program));
    };
    EXPECT_EQ(shared_record_refusal(row, "MENU.QTV", c.users, removes), c.refusal);
    // Someone is left out exactly when there is a refusal. The absent case needs the state for
    // this: MENU.COM is not named there, yet the list must be empty.
    EXPECT_EQ(users_left_out(c.state, c.users, removes).empty(), c.refusal.empty());
  }
}

}  // namespace
}  // namespace quintavo
