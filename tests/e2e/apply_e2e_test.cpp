// SPDX-License-Identifier: GPL-3.0-or-later
// Many records from a file through the real binary: what --list writes changes nothing when
// applied, every bad row is named before anything is written, and the changed records are
// saved and said, as a script (or the configuration module) runs it:
// quintavo --apply - -C DIR --diff --format=json [--dry-run].
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/held_call.h"
#include "support/scratch_root.h"
#include "support/script_run.h"

namespace quintavo::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class apply_e2e : public scratch_run_root<> {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(make_scratch_root("qapply", false)); }

  // Every kind of record --list meets, and some no editor would write.
  void fill() {
    write("BACKUP.EXE", "MZ");
    write("BACKUP.QTV", "4\r\nold, \"quoted\"\r\n");
    write("MENU.EXE", "MZ");
    write("MENU.COM", "MZ");
    write("menu.qtv", "2\r\nshared\r\n");  // lower case, and shared by both
    write("CHESS.EXE", "MZ");              // no record
    write("BAD.BAT", "@echo");
    write("BAD.QTV", "x7\r\nlost\r\n");  // 106
    write("TOOL.EXE", "MZ");
    write("TOOL.QTV", "-3\r\n\r\n");  // a level the editor refuses
    write("WIDE.EXE", "MZ");
    write("WIDE.QTV", "010\r\n" + std::string(70, 'w') + "\r\n");  // longer than 60, and 010
    fs::create_directory(run_ / "GAMES.EXE");  // a directory named like a program
    write("EVIL.BAT", "@echo");
    write("EVIL.QTV", std::string("1\r\n\x1b]0;pwn\x07\x00\x01\x7f, \"x\" \\\r\n", 23));
    write(std::string("\x1b[31m\nA.bat", 11), "@echo");
    write(std::string("\x1b[31M\nA.QTV", 11), "3\r\n\r\n");
    hide_records(run_);  // as a save leaves them
  }

  script_result apply(const std::string& input, std::vector<std::string> options = {}) {
    options.insert(options.begin(), {"--apply", "-"});
    return quintavo(options, input);
  }
};

TEST_F(apply_e2e, what_the_list_writes_applied_changes_nothing_whatever_it_holds) {
  fill();
  const auto before = snapshot(run_);
  for (const char* format : {"--format=csv", "--format=json"}) {
    const auto listed = quintavo({"--list", format});
    ASSERT_EQ(listed.status, 106) << listed.err;
    for (const std::vector<std::string>& options : std::vector<std::vector<std::string>>{
             {}, {"--diff"}, {"--diff", "--format=json"}, {"--dry-run"}}) {
      SCOPED_TRACE(std::string(format) + " " + ::testing::PrintToString(options));
      const auto result = apply(listed.out, options);
      EXPECT_EQ(result.status, 0) << result.err;
      EXPECT_EQ(result.out, "");
      EXPECT_EQ(result.err, "");
      EXPECT_EQ(snapshot(run_), before) << "same bytes, inodes and times";
    }
  }
}

TEST_F(apply_e2e, every_bad_row_is_named_with_its_line_and_nothing_is_written) {
  fill();
  const auto before = snapshot(run_);
  const std::string rows =
      "program,level,comment,record,status\n"
      "BACKUP.EXE,7,fine,BACKUP.QTV,ok\n"  // good, but not written: others are bad
      "NOPE.EXE,1,x,,\n"                   // no such program
      "README.TXT,1,x,,\n"                 // no program file
      "CHESS.EXE,11,,,\n"                  // a level out of range
      "CHESS.EXE,,a comment,,absent\n"     // no level for a new record
      "BAD.BAT,3,,,error 106\n"            // a part kept of a record that cannot be read
      "TOOL.EXE,-4,,TOOL.QTV,invalid\n"    // a changed level must be a good one
      "WIDE.EXE,10," +
      std::string(61, 'c') +
      ",,\n"  // a changed comment must fit
      "\"EVIL.BAT\",1,\"tab\there\",,\n"
      "MENU.COM,3,shared,,\n"
      "MENU.EXE,2,other,,\n"  // one record, two rows that change it differently
      "BACKUP.EXE,1,\"unclosed\n";
  const auto result = apply(rows);
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out, "");
  const std::string run = run_.string();
  EXPECT_EQ(result.err,
            "quintavo: -:3: NOPE.EXE: no program file of this name in " + run + "\n" +
                "quintavo: -:4: README.TXT: no program file of this name in " + run + "\n" +
                "quintavo: -:5: CHESS.EXE: the level \"11\" is not a whole number from 0 to 10\n"
                "quintavo: -:6: CHESS.EXE: no record yet: give it a level\n"
                "quintavo: -:7: BAD.BAT: BAD.QTV: fails to load: error 106 (the level line is not "
                "a number); give it a comment\n"
                "quintavo: -:8: TOOL.EXE: the level \"-4\" is not a whole number from 0 to 10\n"
                "quintavo: -:9: WIDE.EXE: the comment has 61 characters; at most 60 fit\n"
                "quintavo: -:10: EVIL.BAT: the comment holds a control character (U+0009) at "
                "character 4\n"
                "quintavo: -:12: MENU.EXE: menu.qtv is set otherwise on line 11\n"
                "quintavo: -:13: BACKUP.EXE: a quoted field is never closed\n"
                "quintavo: nothing written: 10 bad rows\n");
  EXPECT_EQ(snapshot(run_), before);

  const auto bad_json = apply(
      "[\n{\"program\":\"BACKUP.EXE\",\"level\":5},\n{\"program\":\"MENU.EXE\",\"level\":true},\n"
      "{\"level\":1}\n]\n");
  EXPECT_EQ(bad_json.status, 2);
  EXPECT_EQ(bad_json.err,
            "quintavo: -:3: MENU.EXE: its level true is no whole number\n"
            "quintavo: -:4: it names no program\n"
            "quintavo: nothing written: 2 bad rows\n");
  EXPECT_EQ(snapshot(run_), before);
}

// A change obeys --set's rules; a part equal to what --list writes, or left out, stays.
TEST_F(apply_e2e, the_rows_that_change_something_are_saved_and_said_as_the_diff_says_them) {
  struct case_ {
    std::string row;  // after the header program,level,comment
    std::string diff;
    std::map<std::string, std::string> after;
    // Whether the same rows again change nothing: not so for a record of two rows of which one
    // gave way, which no longer holds what --list writes once the other is saved.
    bool replay_changes_nothing = true;
  };
  const std::vector<case_> cases = {
      {"BACKUP.EXE,5,\"old, \"\"quoted\"\"\"",
       "BACKUP.EXE BACKUP.QTV: level 4 -> 5",
       {{"BACKUP.QTV", "5\r\nold, \"quoted\"\r\n"}}},
      {"BACKUP.EXE,,new",
       "BACKUP.EXE BACKUP.QTV: comment \"old, \\x22quoted\\x22\" -> \"new\"",
       {{"BACKUP.QTV", "4\r\nnew\r\n"}}},
      {"chess.exe,0,",
       "CHESS.EXE CHESS.QTV: level none -> 0, comment none -> \"\"",
       {{"CHESS.QTV", "0\r\n\r\n"}}},
      // The refused level and the over-long comment stay as they are when the row leaves them.
      {"TOOL.EXE,-3,now",
       "TOOL.EXE TOOL.QTV: comment \"\" -> \"now\"",
       {{"TOOL.QTV", "-3\r\nnow\r\n"}}},
      {"WIDE.EXE,7," + std::string(70, 'w'),
       "WIDE.EXE WIDE.QTV: level 10 -> 7",
       {{"WIDE.QTV", "7\r\n" + std::string(70, 'w') + "\r\n"}}},
      {"BAD.BAT,2,mended",
       "BAD.BAT BAD.QTV: level unreadable -> 2, comment unreadable -> \"mended\"",
       {{"BAD.QTV", "2\r\nmended\r\n"}}},
      // The record of two programs, set alike by both rows, is saved once, under the first.
      {"MENU.COM,6,\nMENU.EXE,6,",
       "MENU.COM menu.qtv: level 2 -> 6, comment \"shared\" -> \"\"",
       {{"menu.qtv", "6\r\n\r\n"}}},
      // A row left as --list wrote it gives way to the edited row of the same record.
      {"MENU.COM,2,shared\nMENU.EXE,7,shared",
       "MENU.EXE menu.qtv: level 2 -> 7",
       {{"menu.qtv", "7\r\nshared\r\n"}},
       false},
      {"MENU.COM,,new\nMENU.EXE,2,shared",
       "MENU.COM menu.qtv: comment \"shared\" -> \"new\"",
       {{"menu.qtv", "2\r\nnew\r\n"}},
       false},
      // Named by the glyphs --list writes.
      {"\u2190[31M\u25d9A.BAT,4,",
       "\u2190[31M\u25d9A.BAT \u2190[31M\u25d9A.QTV: level 3 -> 4",
       {{std::string("\x1b[31M\nA.QTV", 11), "4\r\n\r\n"}}},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.row);
    fs::remove_all(run_);
    fs::create_directory(run_);
    fill();
    const std::string input = "program,level,comment\n" + c.row + "\n";
    const auto untouched = snapshot(run_);
    const auto would = apply(input, {"--dry-run"});
    EXPECT_EQ(would.status, 0) << would.err;
    EXPECT_EQ(would.out, c.diff + "\n");
    EXPECT_EQ(snapshot(run_), untouched);

    const auto silent_run = apply(input);
    EXPECT_EQ(silent_run.status, 0) << silent_run.err;
    EXPECT_EQ(silent_run.out, "");
    EXPECT_EQ(silent_run.err, "");
    auto before = untouched;
    auto after = snapshot(run_);
    for (const auto& [record, bytes] : c.after) {
      EXPECT_EQ(read(record), bytes);
      before.erase(record);
      after.erase(record);
    }
    EXPECT_EQ(after, before) << "nothing else written";
    if (!c.replay_changes_nothing) continue;
    const auto done = snapshot(run_);
    const auto again = apply(input, {"--diff"});
    EXPECT_EQ(again.out, "");
    EXPECT_EQ(snapshot(run_), done);
  }
}

// As the configuration module runs it: JSON in on standard input, JSON diff lines out.
TEST_F(apply_e2e, json_in_and_json_diff_out_with_and_without_a_dry_run) {
  fill();
  const std::string input =
      R"([{"program":"BACKUP.EXE","level":9,"comment":"nine"},)"
      "\n"
      R"({"program":"CHESS.EXE","level":1},{"program":"MENU.EXE","comment":"shared"}])";
  const std::string expected =
      R"({"program":"BACKUP.EXE","record":"BACKUP.QTV","before":{"level":4,"comment":"old, \"quoted\""},"after":{"level":9,"comment":"nine"}})"
      "\n"
      R"({"program":"CHESS.EXE","record":"CHESS.QTV","before":null,"after":{"level":1,"comment":""}})"
      "\n";
  const auto before = snapshot(run_);
  const auto would = apply(input, {"--diff", "--format=json", "--dry-run"});
  EXPECT_EQ(would.status, 0) << would.err;
  EXPECT_EQ(would.out, expected);
  EXPECT_EQ(snapshot(run_), before);
  const auto did = apply(input, {"--diff", "--format=json"});
  EXPECT_EQ(did.status, 0) << did.err;
  EXPECT_EQ(did.out, expected);
  EXPECT_EQ(read("BACKUP.QTV"), "9\r\nnine\r\n");
  EXPECT_EQ(read("CHESS.QTV"), "1\r\n\r\n");
  EXPECT_EQ(read("menu.qtv"), "2\r\nshared\r\n");
  EXPECT_EQ(apply(input, {"--diff", "--format=json"}).out, "");
}

TEST_F(apply_e2e, the_file_is_read_whole_or_its_failure_is_its_number) {
  fill();
  write_bytes(root_ / "changes.csv", "program,level\nCHESS.EXE,3\n");
  auto result = quintavo({"--apply", (root_ / "changes.csv").string()});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(read("CHESS.QTV"), "3\r\n\r\n");

  const auto before = snapshot(run_);
  const std::string missing = (root_ / "missing.csv").string();
  result = quintavo({"--apply", missing});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err, "quintavo: Runtime error 002 at opening " + missing + "\n");
  result = apply("\n \n");
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err,
            "quintavo: -: it is empty, where the CSV or JSON --list writes was expected; nothing "
            "written\n");
  result = quintavo({"--apply", root_.string()});
  EXPECT_EQ(result.status, 5);
  EXPECT_EQ(result.err, "quintavo: Runtime error 005 at reading " + root_.string() + "\n");
  EXPECT_EQ(snapshot(run_), before);
}

// Input as people write it: a spreadsheet's byte-order mark and padded headers, JSON keys in
// any case, the JSON lines --diff writes; and input that must be refused, named in our words.
TEST_F(apply_e2e, inputs_as_people_write_them_are_taken_and_bad_ones_named) {
  struct case_ {
    std::string input;
    int status;
    std::string out;  // with --dry-run
    std::string err;
  };
  const std::string chess_3 = "CHESS.EXE CHESS.QTV: level none -> 3, comment none -> \"\"\n";
  const std::string backup_diff =
      R"({"program":"BACKUP.EXE","record":"BACKUP.QTV","before":{"level":4,"comment":"old, \"quoted\""},"after":{"level":7,"comment":"seven"}})";
  const std::vector<case_> cases = {
      {"\xEF\xBB\xBFprogram,level\r\nCHESS.EXE,3\r\n", 0, chess_3, ""},
      {"\xEF\xBB\xBFname,level\nCHESS.EXE,3\n", 2, "",
       "quintavo: -:1: the header has no program column\n"
       "quintavo: nothing written: 1 bad row\n"},
      {" Program , Level \nCHESS.EXE,3\n", 0, chess_3, ""},
      {"\xEF\xBB\xBF[{\"Program\":\"CHESS.EXE\",\"LEVEL\":3}]", 0, chess_3, ""},
      {"[{\"program\":\"CHESS.EXE\",\"level\":3},\n{\"program\":\"BACKUP.EXE\",\"PROGRAM\":\"MENU.EXE\","
       "\"level\":1}]",
       2, "",
       "quintavo: -:2: MENU.EXE: it gives PROGRAM twice\n"
       "quintavo: nothing written: 1 bad row\n"},
      // The lines --diff --format=json writes: their "after" is applied.
      {backup_diff + "\n\n" +
           R"({"program":"CHESS.EXE","before":null,"after":{"level":3,"comment":""}})"
           "\n",
       0,
       "BACKUP.EXE BACKUP.QTV: level 4 -> 7, comment \"old, \\x22quoted\\x22\" -> \"seven\"\n" +
           chess_3,
       ""},
      {R"({"program":"CHESS.EXE","after":5})"
       "\n",
       2, "",
       "quintavo: -:1: CHESS.EXE: its after is no object of a level and a comment, nor null\n"
       "quintavo: nothing written: 1 bad row\n"},
      // A before is what the record must still hold; null: no record at all.
      {R"({"program":"BACKUP.EXE","before":{"level":5,"comment":"old, \"quoted\""},"after":{"level":7,"comment":"seven"}})"
       "\n"
       R"({"program":"MENU.EXE","before":null,"after":{"level":3,"comment":""}})"
       "\n"
       R"({"program":"CHESS.EXE","before":{"level":1,"comment":""},"after":null})"
       "\n"
       R"({"program":"BAD.BAT","before":null,"after":{"level":3,"comment":""}})"
       "\n",
       2, "",
       "quintavo: -:1: BACKUP.EXE: BACKUP.QTV: it holds level 4 and comment \"old, \"quoted\"\", "
       "not the row's before: it changed since the line was written\n"
       "quintavo: -:2: MENU.EXE: menu.qtv: it holds level 2 and comment \"shared\", not the row's "
       "before: it changed since the line was written\n"
       "quintavo: -:3: CHESS.EXE: CHESS.QTV: there is none, not the row's before: it changed "
       "since the line was written\n"
       "quintavo: -:4: BAD.BAT: BAD.QTV: it cannot be read, not the row's before: it changed "
       "since the line was written\n"
       "quintavo: nothing written: 4 bad rows\n"},
      {R"({"program":"CHESS.EXE","before":{"level":"1","comment":""},"after":null})"
       "\n",
       2, "",
       "quintavo: -:1: CHESS.EXE: its before is neither null nor an object of a whole level and a "
       "comment\n"
       "quintavo: nothing written: 1 bad row\n"},
      // 2^64 - 3 is no -3: a number past every level is not wrapped into one.
      {R"({"program":"TOOL.EXE","before":{"level":18446744073709551613,"comment":""},"after":null})"
       "\n",
       2, "",
       "quintavo: -:1: TOOL.EXE: its before is no record a program could have\n"
       "quintavo: nothing written: 1 bad row\n"},
      // Line ends of every kind, empty rows, a header again (lists split by xargs and joined).
      {"program,level\rCHESS.EXE,3\r", 0, chess_3, ""},
      {"program,level\r\nCHESS.EXE,3\rBACKUP.EXE,7\n", 0,
       chess_3 + "BACKUP.EXE BACKUP.QTV: level 4 -> 7\n", ""},
      {"program,level,comment\n,,\n\nCHESS.EXE,3,\n,,\r\n", 0, chess_3, ""},
      {"program,level\nCHESS.EXE,3\nprogram,level\nBACKUP.EXE,4\n", 0, chess_3, ""},
      {"program;level;comment\nCHESS.EXE;3;\n", 2, "",
       "quintavo: -:1: the header has no program column: it is separated by ';': write commas, "
       "or use --format=json\n"
       "quintavo: nothing written: 1 bad row\n"},
      {"Program\tLevel\rCHESS.EXE\t3\r", 2, "",
       "quintavo: -:1: the header has no program column: it is separated by a tab: write "
       "commas, or use --format=json\n"
       "quintavo: nothing written: 1 bad row\n"},
      {"[{\"program\":\"CHESS.EXE\",\n  \"level\":3,]", 2, "",
       "quintavo: -:2: the JSON does not parse at line 2, column 13: unexpected ']'\n"
       "quintavo: nothing written: 1 bad row\n"},
      {"[{\"program\":\"CHESS.EXE\"", 2, "",
       "quintavo: -:1: the JSON ends before it is complete\n"
       "quintavo: nothing written: 1 bad row\n"},
      {std::string(100000, '['), 2, "",
       "quintavo: -:1: the JSON nests deeper than 16 levels; --list writes two\n"
       "quintavo: nothing written: 1 bad row\n"},
      {"program,level\n" + std::string(17 * 1024 * 1024, '\n'), 2, "",
       "quintavo: -: more than 16 MiB; --apply takes a file of at most that, nothing written\n"},
  };
  fill();
  const auto before = snapshot(run_);
  for (const case_& c : cases) {
    SCOPED_TRACE(c.input.substr(0, 80));
    const auto result = apply(c.input, {"--dry-run"});
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(snapshot(run_), before);
  }
}

// The diff a run wrote, turned into its undo with jq, puts back what was there.
TEST_F(apply_e2e, a_json_diff_replayed_backwards_is_the_undo) {
  if (::access("/usr/bin/jq", X_OK) != 0) GTEST_SKIP() << "no jq here; not run";
  fill();
  const auto before = snapshot(run_);
  const auto did = apply("program,level,comment\nBACKUP.EXE,7,seven\nMENU.EXE,9,\n",
                         {"--diff", "--format=json"});
  ASSERT_EQ(did.status, 0) << did.err;
  write_bytes(root_ / "diff.json", did.out);
  script_options jq;
  jq.binary = "/usr/bin/jq";
  const auto undo = run_quintavo(
      {"-c", ".before as $b | .before = .after | .after = $b", (root_ / "diff.json").string()}, jq);
  ASSERT_EQ(undo.status, 0) << undo.err;
  const auto undone = apply(undo.out);
  EXPECT_EQ(undone.status, 0) << undone.err;
  EXPECT_EQ(read("BACKUP.QTV"), "4\r\nold, \"quoted\"\r\n");
  EXPECT_EQ(read("menu.qtv"), "2\r\nshared\r\n");
  auto after = snapshot(run_);
  for (auto* side : {&after}) {
    side->erase("BACKUP.QTV");
    side->erase("menu.qtv");
  }
  auto expected = before;
  expected.erase("BACKUP.QTV");
  expected.erase("menu.qtv");
  EXPECT_EQ(after, expected);
}

// A --set that lands between --apply's check and its write: a row that names both parts
// writes both, whatever was stored at the check; a part a row leaves out is taken from what is
// stored under the write's lock, the --set's level here. Never a pair nobody wrote.
TEST_F(apply_e2e, a_set_landing_after_the_check_never_leaves_a_pair_nobody_wrote) {
  write("A.EXE", "MZ");
  write("A.QTV", "1\r\nold\r\n");
  write("PAIR.EXE", "MZ");
  write("PAIR.QTV", "1\r\nold\r\n");
  write("PART.EXE", "MZ");
  write("PART.QTV", "1\r\nold\r\n");
  hide_records(run_);
  std::optional<testing_support::held_call> hold;
  hold.emplace(root_ / "fifos");
  ASSERT_TRUE(hold->ready());

  script_options held_apply;
  held_apply.environment = hold->environment("fsync", 1, {"LANG=C.UTF-8"});
  held_apply.input =
      "program,level,comment\nA.EXE,5,new a\nPAIR.EXE,1,new pair\nPART.EXE,,new part\n";
  script_result applied;
  // Held at the fsync of its first save (A's), after every row was checked.
  std::thread apply_run([&] {
    applied = run_quintavo({"--apply", "-", "-C", run_.string(), "--diff"}, held_apply);
  });
  const bool was_held = hold->wait_held();
  script_result set;
  if (was_held) set = quintavo({"--set", "PA*.EXE", "9"});
  EXPECT_TRUE(hold->release());
  apply_run.join();
  hold.reset();
  ASSERT_TRUE(was_held) << applied.err;

  EXPECT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(applied.status, 0) << applied.err;
  EXPECT_EQ(read("A.QTV"), "5\r\nnew a\r\n");
  EXPECT_EQ(read("PAIR.QTV"), "1\r\nnew pair\r\n");
  EXPECT_EQ(read("PART.QTV"), "9\r\nnew part\r\n");
  EXPECT_NE(applied.out.find("PAIR.EXE PAIR.QTV: level 9 -> 1, comment \"old\" -> \"new pair\""),
            std::string::npos)
      << applied.out;
  EXPECT_NE(applied.out.find("PART.EXE PART.QTV: comment \"old\" -> \"new part\""),
            std::string::npos)
      << applied.out;
}

// A record behind a trusted link is compared under the lock and then rewritten: the rewrite
// acts on the very file compared. A link moved to another file in between (here while the read
// under the lock is held) leaves both files as they were, and the row is a conflict.
TEST_F(apply_e2e, a_link_moved_between_the_compare_and_the_rewrite_writes_neither_file) {
  const fs::path ends = root_ / "ends";
  fs::create_directories(ends);
  write("LINKED.EXE", "MZ");
  { std::ofstream(ends / "A.QTV", std::ios::binary) << "1\r\nold\r\n"; }
  { std::ofstream(ends / "B.QTV", std::ios::binary) << "1\r\nother\r\n"; }
  fs::create_symlink(ends / "A.QTV", run_ / "LINKED.QTV");
  std::optional<testing_support::held_call> hold;
  hold.emplace(root_ / "fifos");
  ASSERT_TRUE(hold->ready());

  script_options held_apply;
  // The second read of A.QTV: the check's is the first, the one under the write's lock next.
  held_apply.environment =
      hold->environment("read", 2, {"LANG=C.UTF-8", "QUINTAVO_TEST_HOLD_FILE=A.QTV"});
  held_apply.input = "program,level\nLINKED.EXE,5\n";
  script_result applied;
  std::thread apply_run([&] {
    applied = run_quintavo({"--apply", "-", "-C", run_.string()}, held_apply);
  });
  const bool was_held = hold->wait_held();
  if (was_held) {
    fs::create_symlink(ends / "B.QTV", run_ / "LINKED.QTV.moved");
    fs::rename(run_ / "LINKED.QTV.moved", run_ / "LINKED.QTV");
  }
  EXPECT_TRUE(hold->release());
  apply_run.join();
  hold.reset();
  ASSERT_TRUE(was_held) << applied.err;

  std::ifstream a(ends / "A.QTV", std::ios::binary);
  std::ifstream b(ends / "B.QTV", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(a), {}), "1\r\nold\r\n");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(b), {}), "1\r\nother\r\n");
  EXPECT_EQ(applied.status, 1) << applied.err;
  EXPECT_NE(
      applied.err.find("-:2: LINKED.EXE: LINKED.QTV changed since the row's before: not saved"),
      std::string::npos)
      << applied.err;
}

}  // namespace
}  // namespace quintavo::e2e
