// SPDX-License-Identifier: GPL-3.0-or-later
// One verdict on a removal, whichever mode asks: --remove of programs and --apply of lines
// whose after is null refuse and remove the same records in the same words; the lines
// --remove --orphans writes are replayed by --apply; and a dry run says of a lost hidden mark
// what the run then does with it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/held_call.h"
#include "support/immutable_flag.h"
#include "support/other_user.h"
#include "support/scratch_root.h"
#include "support/script_run.h"

namespace quintavo::e2e {
namespace {

namespace fs = std::filesystem;

class removal_verdict : public scratch_run_root<> {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(make_scratch_root("qverdict", false)); }

  void empty_run() {
    for (const auto& entry : fs::directory_iterator(run_)) fs::remove_all(entry);
  }
};

TEST_F(removal_verdict, remove_and_apply_judge_a_record_of_several_programs_alike) {
  struct case_ {
    const char* what;
    std::vector<std::string> entries;  // of the run directory: "NAME/" a directory
    std::vector<std::string> named;    // what --remove names, and --apply has a line for
    int status;
    std::string refused_at;  // the program --remove's refusal names
    std::string words;       // the refusal after it, in both modes; empty when none
    std::vector<std::string> gone;
  };
  const std::string rule = " is removed only when all its programs are named";
  const std::vector<case_> cases = {
      {"one program's record",
       {"BACKUP.EXE", "BACKUP.QTV"},
       {"BACKUP.EXE"},
       0,
       "",
       "",
       {"BACKUP.QTV"}},
      {"two kinds share a stem, one named",
       {"MENU.EXE", "MENU.COM", "menu.qtv"},
       {"MENU.EXE"},
       2,
       "MENU.EXE",
       "menu.qtv: used by MENU.COM too: a shared record" + rule,
       {}},
      {"two kinds share a stem, both named",
       {"MENU.EXE", "MENU.COM", "menu.qtv"},
       {"MENU.COM", "menu.exe"},
       0,
       "",
       "",
       {"menu.qtv"}},
      {"three kinds, the others named in one order",
       {"TRIO.EXE", "TRIO.COM", "TRIO.BAT", "TRIO.QTV"},
       {"TRIO.EXE"},
       2,
       "TRIO.EXE",
       "TRIO.QTV: used by TRIO.BAT, TRIO.COM too: a shared record" + rule,
       {}},
      {"two spellings of one program",
       {"dup.exe", "DUP.EXE", "DUP.QTV"},
       {"DUP.EXE"},
       0,
       "",
       "",
       {"DUP.QTV"}},
      {"spellings of two kinds, one named",
       {"Case.com", "CASE.EXE", "CASE.QTV"},
       {"CASE.EXE"},
       2,
       "CASE.EXE",
       "CASE.QTV: used by CASE.COM too: a shared record" + rule,
       {}},
      {"a shared record that is not there", {"NONE.EXE", "NONE.COM"}, {"NONE.EXE"}, 0, "", "", {}},
      {"a directory in a shared record's place",
       {"DIR.EXE", "DIR.COM", "DIR.QTV/"},
       {"DIR.EXE"},
       2,
       "DIR.EXE",
       "DIR.QTV: not a regular file (a directory)",
       {}},
  };
  for (const case_& c : cases) {
    std::string lines;
    for (const std::string& program : c.named)
      lines += R"({"program":")" + program + R"(","after":null})" + "\n";
    std::vector<std::string> remove = {"--remove"};
    remove.insert(remove.end(), c.named.begin(), c.named.end());
    for (const bool apply : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (apply ? ", --apply" : ", --remove"));
      for (const std::string& name : c.entries) {
        if (name.ends_with('/')) {
          fs::create_directory(run_ / name);
        } else {
          write(name, name.ends_with("qtv") || name.ends_with("QTV") ? "4\r\nold\r\n" : "MZ");
        }
      }
      hide_records(run_);
      auto expected = snapshot(run_);
      for (const std::string& gone : c.gone) EXPECT_TRUE(expected.erase(gone)) << gone;
      const auto result = apply ? quintavo({"--apply", "-"}, lines) : quintavo(remove);
      EXPECT_EQ(result.status, c.status);
      EXPECT_EQ(result.out, "");
      if (c.words.empty()) {
        EXPECT_EQ(result.err, "");
      } else if (apply) {
        // The row that asks first, the program as its line names it.
        EXPECT_TRUE(result.err.starts_with("quintavo: -:1: ")) << result.err;
        EXPECT_TRUE(
            result.err.ends_with(": " + c.words + "\nquintavo: nothing written: 1 bad row\n"))
            << result.err;
      } else {
        EXPECT_EQ(result.err, "quintavo: " + c.refused_at + ": " + c.words +
                                  "\nquintavo: nothing removed: 1 record refused\n");
      }
      EXPECT_EQ(snapshot(run_), expected) << "the others as they were: bytes, inodes and times";
      empty_run();
    }
  }
}

// A line --remove --orphans writes names no program: --apply removes the record it names, as
// --remove did, while it holds the line's before and no program file uses it.
TEST_F(removal_verdict, apply_replays_the_removal_of_orphans) {
  const auto fill = [&] {
    write("KEPT.EXE", "MZ");
    write("KEPT.QTV", "4\r\nkept\r\n");
    write("OLD.QTV", "1\r\ngone\r\n");
    write("Older.qtv", "3\r\n\r\n");
    hide_records(run_);
  };
  fill();
  const auto dry = quintavo({"--remove", "--orphans", "-n", "--format=json"});
  ASSERT_EQ(dry.status, 0) << dry.err;
  const std::string lines = dry.out;
  EXPECT_EQ(
      lines,
      R"({"program":null,"record":"OLD.QTV","before":{"level":1,"comment":"gone"},"after":null})"
      "\n"
      R"({"program":null,"record":"Older.qtv","before":{"level":3,"comment":""},"after":null})"
      "\n");
  const auto before = snapshot(run_);

  const std::string orphans_gone =
      "- OLD.QTV: level 1 -> none, comment \"gone\" -> none\n"
      "- Older.qtv: level 3 -> none, comment \"\" -> none\n";
  const auto would = quintavo({"--apply", "-", "-n", "--exit-code"}, lines);
  EXPECT_EQ(would.status, 1) << would.err;
  EXPECT_EQ(would.out, orphans_gone);
  EXPECT_EQ(snapshot(run_), before);

  // No longer an orphan: a program that uses it came since the line was written.
  write("OLD.COM", "MZ");
  const auto used = quintavo({"--apply", "-"}, lines);
  EXPECT_EQ(used.status, 2);
  EXPECT_EQ(used.err,
            "quintavo: -:1: OLD.QTV: used by OLD.COM: a record is removed only when all its "
            "programs are named\n"
            "quintavo: nothing written: 1 bad row\n");
  fs::remove(run_ / "OLD.COM");
  // Nor one that holds what the line says it held.
  write("OLD.QTV", "2\r\ngone\r\n");
  const auto stale = quintavo({"--apply", "-"}, lines);
  EXPECT_EQ(stale.status, 2);
  EXPECT_EQ(stale.err,
            "quintavo: -:1: OLD.QTV: it holds level 2 and comment \"gone\", not the row's before: "
            "it changed since the line was written\n"
            "quintavo: nothing written: 1 bad row\n");
  write("OLD.QTV", "1\r\ngone\r\n");
  hide_records(run_);

  const auto done = quintavo({"--apply", "-", "--diff"}, lines);
  EXPECT_EQ(done.status, 0) << done.err;
  EXPECT_EQ(done.out, orphans_gone);
  EXPECT_FALSE(read("OLD.QTV"));
  EXPECT_FALSE(read("Older.qtv"));
  EXPECT_EQ(read("KEPT.QTV"), "4\r\nkept\r\n");
  const auto again = quintavo({"--apply", "-", "-n", "--exit-code"}, lines);
  EXPECT_EQ(again.status, 2) << "their before no longer holds";

  // A line without a program only removes, and only a record file of the run directory.
  const struct {
    const char* line;
    const char* err;
  } refused[] = {
      {R"({"program":null,"record":"KEPT.QTV","after":{"level":5}})",
       "quintavo: -:1: it names no program: a line names a record alone only to remove it (after "
       "null)\n"},
      {R"({"program":null,"record":"../KEPT.QTV","after":null})",
       "quintavo: -:1: its record ../KEPT.QTV is no record file's name\n"},
      {R"({"program":null,"record":"KEPT.EXE","after":null})",
       "quintavo: -:1: its record KEPT.EXE is no record file's name\n"},
      {R"({"program":null,"record":"KEPT.QTV\u0000.QTV","after":null})",
       "quintavo: -:1: its record KEPT.QTV\\x00.QTV is no record file's name\n"},
      {R"({"program":null,"after":null})", "quintavo: -:1: it names no program\n"},
      {R"({"program":null,"record":"KEPT.QTV","before":{"level":4,"comment":"kept"},"after":null})",
       "quintavo: -:1: KEPT.QTV: used by KEPT.EXE: a record is removed only when all its programs "
       "are named\n"},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.line);
    const auto result = quintavo({"--apply", "-"}, std::string(r.line) + "\n");
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, std::string(r.err) + "quintavo: nothing written: 1 bad row\n");
    EXPECT_EQ(read("KEPT.QTV"), "4\r\nkept\r\n");
  }
}

// An orphan another writer changes between the check and its removal is left as it is and
// named as a program's record is, the line that asked for it with it.
TEST_F(removal_verdict, an_orphan_changed_after_the_check_is_named_and_left) {
  write("A.EXE", "MZ");
  write("A.QTV", "1\r\nold\r\n");
  write("OLD.QTV", "1\r\ngone\r\n");
  hide_records(run_);
  testing_support::held_call hold(root_ / "fifos");
  ASSERT_TRUE(hold.ready());
  script_options options;
  options.environment = hold.environment("fsync", 1, {"LANG=C.UTF-8"});
  options.input =
      R"({"program":"A.EXE","before":{"level":1,"comment":"old"},"after":{"level":5,"comment":"new"}})"
      "\n"
      R"({"program":null,"record":"OLD.QTV","before":{"level":1,"comment":"gone"},"after":null})"
      "\n";
  script_result run;
  // Held at A's save, after every line was checked.
  std::thread held_run([&] { run = run_quintavo({"--apply", "-", "-C", run_.string()}, options); });
  const bool was_held = hold.wait_held();
  if (was_held) write("OLD.QTV", "2\r\nkept\r\n");
  EXPECT_TRUE(hold.release());
  held_run.join();
  ASSERT_TRUE(was_held) << run.err;
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "quintavo: -:2: OLD.QTV changed since the row's before: not removed\n");
  EXPECT_EQ(read("A.QTV"), "5\r\nnew\r\n");
  EXPECT_EQ(read("OLD.QTV"), "2\r\nkept\r\n") << "the other writer's change stands";
}

// A record that only lacks its hidden mark: the dry run's --exit-code says a change only where
// the run would make it, so a mark the run cannot give (an immutable record, or one this user
// may not write) is no change in either.
TEST_F(removal_verdict, a_dry_run_counts_a_lost_hidden_mark_only_where_the_run_gives_it) {
  write("MARK.EXE", "MZ");
  write("MARK.QTV", "4\r\nmark\r\n");  // no hidden mark: a copy that lost it
  const std::string list = "program,level,comment\nMARK.EXE,4,mark\n";
  const std::string hidden_line =
      "MARK.EXE MARK.QTV: hidden, level 4 and comment \"mark\" as they were\n";
  {
    const testing_support::immutable_flag fixed(run_ / "MARK.QTV");
    if (!fixed.set())
      GTEST_SKIP() << "no immutable flag here (root on a file system that keeps it)";
    const auto dry = quintavo({"--apply", "-", "-n", "--exit-code"}, list);
    const auto run = quintavo({"--apply", "-", "--diff"}, list);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "") << "the run could not give the mark";
    EXPECT_EQ(dry.status, 0) << dry.err;
    EXPECT_EQ(dry.out, run.out);
  }
  if (::geteuid() == 0) {
    // Another's record, which user nobody may not write, in a directory it may.
    ::chmod(root_.c_str(), 0755);
    const auto nobody = testing_support::editor_for_nobody(QUINTAVO_BINARY, root_, root_);
    if (nobody.why_not.empty()) {
      ::chmod(run_.c_str(), 0777);
      ::chmod((run_ / "MARK.QTV").c_str(), 0644);
      script_options as;
      run_as(as, nobody);
      as.environment = {"LANG=C.UTF-8"};
      as.input = list;
      const auto dry = run_quintavo({"--apply", "-", "-n", "--exit-code", "-C", run_.string()}, as);
      const auto run = run_quintavo({"--apply", "-", "--diff", "-C", run_.string()}, as);
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(dry.status, 0) << dry.err;
      EXPECT_EQ(dry.out, run.out);
      ::chmod(run_.c_str(), 0755);
    }
  }
  // Where the run gives it, the dry run says so first.
  const auto dry = quintavo({"--apply", "-", "-n", "--exit-code"}, list);
  EXPECT_EQ(dry.status, 1) << dry.err;
  EXPECT_EQ(dry.out, hidden_line);
  const auto run = quintavo({"--apply", "-", "--diff"}, list);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, hidden_line);
}

}  // namespace
}  // namespace quintavo::e2e
