// SPDX-License-Identifier: GPL-3.0-or-later
// What --apply reads from a file, and the diff lines --set and --apply write.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "cli/apply_input.h"
#include "cli/change_lines.h"
#include "support/scratch.h"

namespace quintavo {
namespace {

struct expected_row {
  std::size_t line;
  std::string program;
  std::optional<std::string> level;
  std::optional<std::string> comment;
  std::string problem;  // a part of it; empty for none
};

void expect_rows(const std::string& text, const std::vector<expected_row>& expected) {
  SCOPED_TRACE(text);
  const std::vector<change_row> rows = read_change_rows(text);
  ASSERT_EQ(rows.size(), expected.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE("row " + std::to_string(i));
    const change_row& got = rows[i];
    const expected_row& e = expected[i];
    EXPECT_EQ(got.line, e.line);
    if (e.problem.empty()) {
      EXPECT_EQ(got.problem, "");
      EXPECT_EQ(got.program, e.program);
      EXPECT_EQ(got.level, e.level);
      EXPECT_EQ(got.comment, e.comment);
    } else {
      EXPECT_NE(got.problem.find(e.problem), std::string::npos) << got.problem;
    }
  }
}

TEST(change_rows, csv_as_the_list_writes_it_and_as_a_hand_may) {
  struct case_ {
    std::string text;
    std::vector<expected_row> rows;
  };
  const std::vector<case_> cases = {
      {"program,level,comment,record,status\nA.EXE,4,old,A.QTV,ok\nB.COM,,,,absent\n",
       {{2, "A.EXE", "4", "old", ""}, {3, "B.COM", std::nullopt, "", ""}}},
      // Quoted fields may hold commas, quotes and line ends; a row is numbered where it starts.
      {"program,comment\r\n\"A,B.EXE\",\"say \"\"hi\"\"\"\r\n\"C.EXE\",\"two\nlines\"\r\nD.EXE,x\r\n",
       {{2, "A,B.EXE", std::nullopt, "say \"hi\"", ""},
        {3, "C.EXE", std::nullopt, "two\nlines", ""},
        {5, "D.EXE", std::nullopt, "x", ""}}},
      // Columns in any order and case; blank lines skipped; no comment column keeps it.
      {"LEVEL,Program\n\n3,a.exe\n\n", {{3, "a.exe", "3", std::nullopt, ""}}},
      {"program,level,comment\nA.EXE,1\nB.EXE,1,x,y\n",
       {{2, "", {}, {}, "it has 2 fields where the header has 3"},
        {3, "", {}, {}, "it has 4 fields where the header has 3"}}},
      {"program,level\nA.EXE,\"1\"x\nB.EXE,2\n",
       {{2, "", {}, {}, "goes on after its closing quote"}, {3, "B.EXE", "2", std::nullopt, ""}}},
      {"program,level\nA.EXE,1\nB.EXE,\"2\n",
       {{2, "A.EXE", "1", std::nullopt, ""}, {3, "", {}, {}, "a quoted field is never closed"}}},
      {"level,comment\n1,x\n", {{1, "", {}, {}, "the header has no program column"}}},
      {"program,PROGRAM\nA.EXE,B.EXE\n", {{1, "", {}, {}, "the header names PROGRAM twice"}}},
      {"program,level,comment\n", {}},
  };
  for (const case_& c : cases) expect_rows(c.text, c.rows);
}

TEST(change_rows, json_as_the_list_writes_it_with_each_element_on_its_line) {
  struct case_ {
    std::string text;
    std::vector<expected_row> rows;
  };
  const std::vector<case_> cases = {
      {"[\n  {\"program\":\"A.EXE\",\"level\":4,\"comment\":\"o, \\\"k\\\"\",\"record\":\"A.QTV\","
       "\"status\":\"ok\"},\n  {\"program\":\"B.EXE\",\"level\":null,\"comment\":null,"
       "\"record\":null,\"status\":\"absent\"}\n]\n",
       {{2, "A.EXE", "4", "o, \"k\"", ""}, {3, "B.EXE", std::nullopt, std::nullopt, ""}}},
      {"  [{\"program\":\"A.EXE\",\"level\":\"07\"},\n\n {\"program\":\"B.EXE\",\"level\":\"\","
       "\"comment\":\"\"},\n{\"level\":1}, 5,\n{\"program\":\"C.EXE\",\"level\":1.5},"
       "{\"program\":\"D.EXE\",\"comment\":3},{\"program\":\"E.EXE\",\"level\":-2}]",
       {{1, "A.EXE", "07", std::nullopt, ""},
        {3, "B.EXE", std::nullopt, "", ""},
        {4, "", {}, {}, "it names no program"},
        {4, "", {}, {}, "it is not an object"},
        {5, "", {}, {}, "its level 1.5 is no whole number"},
        {5, "", {}, {}, "its comment is no string"},
        {5, "E.EXE", "-2", std::nullopt, ""}}},
      {"[]", {}},
      {"[\n{\"program\":\"A.EXE\"},\n{\"program\":\n",
       {{4, "", {}, {}, "the JSON ends before it is complete"}}},
      {"[\n{\"program\":\"A.EXE\"},\n{\"program\" 1}]",
       {{3, "", {}, {}, "the JSON does not parse at line 3, column 12: unexpected '1'"}}},
      // Keys in any case; one given twice (in any case) is a bad row.
      {"[{\"PROGRAM\":\"A.EXE\",\"Level\":2},{\"program\":\"B.EXE\",\"Comment\":\"x\","
       "\"COMMENT\":\"y\"}]",
       {{1, "A.EXE", "2", std::nullopt, ""}, {1, "", {}, {}, "it gives COMMENT twice"}}},
      // After an element that is no object, the key given twice is still its own row's.
      {"[\"x\",{\"program\":\"A.EXE\",\"PROGRAM\":\"B.EXE\"}]",
       {{1, "", {}, {}, "it is not an object"}, {1, "", {}, {}, "it gives PROGRAM twice"}}},
      // One object a line, as --diff writes them: "after" is what is applied.
      {"{\"program\":\"A.EXE\"}\n\n{\"program\":\"B.EXE\",\"before\":null,\"after\":"
       "{\"level\":3,\"comment\":\"c\"}}\n{\"program\":\"C.EXE\",\"after\":1}\n{\"program\"\n",
       {{1, "A.EXE", std::nullopt, std::nullopt, ""},
        {3, "B.EXE", "3", "c", ""},
        {4, "", {}, {}, "its after is no object"},
        {5, "", {}, {}, "the JSON ends before it is complete"}}},
  };
  for (const case_& c : cases) expect_rows(c.text, c.rows);
}

TEST(change_rows, each_of_many_json_rows_with_a_key_twice_is_refused_for_itself) {
  // Each row's finding is its own, the last made; many rows must not charge it to another.
  constexpr int count = 40000;
  std::string text = "[";
  for (int i = 0; i < count; ++i)
    text += std::string(i > 0 ? "," : "") + R"({"program":"P.EXE","level":1,"LEVEL":2})";
  text += "]";
  int refused = 0;
  for_each_change_row(text, [&](change_row&& row) {
    refused += row.problem.find("it gives LEVEL twice") != std::string::npos ? 1 : 0;
  });
  EXPECT_EQ(refused, count);
}

TEST(diff_lines, only_the_parts_that_change_with_none_for_a_new_record) {
  using kind = logged_contents::kind;
  struct case_ {
    logged_contents before;
    access_record after;
    std::string text;  // after "MENU.EXE MENU.QTV: "
    std::string json_before;
  };
  const std::vector<case_> cases = {
      {{kind::record, {4, "old"}}, {9, "old"}, "level 4 -> 9", R"({"level":4,"comment":"old"})"},
      {{kind::record, {4, "old"}},
       {4, "new"},
       "comment \"old\" -> \"new\"",
       R"({"level":4,"comment":"old"})"},
      {{kind::record, {11, "a"}},
       {3, "b"},
       "level 11 -> 3, comment \"a\" -> \"b\"",
       R"({"level":11,"comment":"a"})"},
      {{kind::none, {}}, {2, ""}, "level none -> 2, comment none -> \"\"", "null"},
      {{kind::unreadable, {}},
       {2, "x"},
       "level unreadable -> 2, comment unreadable -> \"x\"",
       "null"},
      {{kind::record, {4, "same"}},
       {4, "same"},
       "rewritten, level 4 and comment \"same\" as they were",
       R"({"level":4,"comment":"same"})"},
      // A quote or backslash in a comment cannot end it early; control bytes show as glyphs.
      {{kind::record, {1, "say \"hi\" \\"}},
       {1, "\x01\xb0"},
       "comment \"say \\x22hi\\x22 \\x5C\" -> \"\u263a\u2591\"",
       R"({"level":1,"comment":"say \"hi\" \\"})"},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(diff_text("MENU.EXE", "MENU.QTV", c.before, c.after, true),
              "MENU.EXE MENU.QTV: " + c.text + "\n");
    const std::string json = diff_json("MENU.EXE", "MENU.QTV", c.before, c.after);
    ASSERT_FALSE(json.empty());
    EXPECT_EQ(json.back(), '\n');
    const nlohmann::json parsed = nlohmann::json::parse(json);
    EXPECT_EQ(parsed.size(), 4u);
    EXPECT_EQ(parsed["program"], "MENU.EXE");
    EXPECT_EQ(parsed["record"], "MENU.QTV");
    EXPECT_EQ(parsed["before"], nlohmann::json::parse(c.json_before));
    EXPECT_EQ(parsed["after"]["level"], c.after.level);
  }
  EXPECT_EQ(diff_json("\x01.EXE", "\x01.QTV", {kind::none, {}}, {1, "\x01"}),
            "{\"program\":\"\u263a.EXE\",\"record\":\"\u263a.QTV\",\"before\":null,"
            "\"after\":{\"level\":1,\"comment\":\"\u263a\"}}\n");
  // Outside UTF-8 every byte a terminal could take for a control is an escape.
  EXPECT_EQ(diff_text("\x1b.EXE", "\x1b.QTV", {kind::record, {1, "\xb0"}}, {1, "\"\x07"}, false),
            "\\x1B.EXE \\x1B.QTV: comment \"\\xB0\" -> \"\\x22\\x07\"\n");
}

// A removal's line: the record's values before and none after; "-" (JSON null) for a record
// without a program.
TEST(diff_lines, a_removal_says_what_the_record_held_and_none) {
  using kind = logged_contents::kind;
  struct case_ {
    std::string program;
    logged_contents before;
    bool utf8;
    std::string text;
    std::string json;
  };
  const std::vector<case_> cases = {
      {"MENU.EXE",
       {kind::record, {4, "say \"hi\" \x01"}},
       true,
       "MENU.EXE MENU.QTV: level 4 -> none, comment \"say \\x22hi\\x22 \u263a\" -> none\n",
       R"({"program":"MENU.EXE","record":"MENU.QTV","before":{"level":4,"comment":"say \"hi\" ☺"},"after":null})"
       "\n"},
      {"",
       {kind::record, {1, "\xb0"}},
       false,
       "- MENU.QTV: level 1 -> none, comment \"\\xB0\" -> none\n",
       R"({"program":null,"record":"MENU.QTV","before":{"level":1,"comment":"░"},"after":null})"
       "\n"},
      {"MENU.EXE",
       {kind::unreadable, {}},
       true,
       "MENU.EXE MENU.QTV: level unreadable -> none, comment unreadable -> none\n",
       R"({"program":"MENU.EXE","record":"MENU.QTV","before":null,"after":null})"
       "\n"},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(removal_diff_text(c.program, "MENU.QTV", c.before, c.utf8), c.text);
    EXPECT_EQ(removal_diff_json(c.program, "MENU.QTV", c.before), c.json);
  }
}

// Whether the current directory is locked by someone: a lock of another open of it is refused.
bool directory_locked() {
  const int fd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const bool free = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  if (fd >= 0) ::close(fd);
  return !free;
}

// The run directory's lock is taken once for the records of a window, and let go of at the end
// of the batch and before a diff line is written (a slow reader of it keeps no one waiting).
TEST(reported_batch, holds_the_lock_across_records_and_lets_go_before_output_and_at_the_end) {
  for (const bool diff : {false, true}) {
    SCOPED_TRACE(diff ? "with the diff" : "without it");
    const testing::working_directory_guard guard;
    const testing::scratch_dir scratch;
    ASSERT_EQ(::chdir(scratch.path().c_str()), 0);
    for (const char* name : {"A", "B"}) {
      testing::write_file(scratch / (std::string(name) + ".EXE"), "MZ");
      testing::write_file(scratch / (std::string(name) + ".QTV"), "1\r\nkept\r\n");
    }
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    const std::string run_directory = scratch.path();
    {
      reported_batch batch(run_directory, "set", {.diff = diff}, out);
      for (const char* program : {"A.EXE", "B.EXE"}) {
        ASSERT_TRUE(batch.change(program, 2, std::nullopt)) << program;
        EXPECT_EQ(directory_locked(), !diff) << "after " << program;
      }
      EXPECT_EQ(batch.finish().status(), 0);
      EXPECT_FALSE(directory_locked()) << "after the batch";
    }
    std::fclose(out);
    for (const char* record : {"A.QTV", "B.QTV"})
      EXPECT_EQ(testing::read_file(scratch / record), "2\r\nkept\r\n") << record;
  }
}

}  // namespace
}  // namespace quintavo
