// SPDX-License-Identifier: GPL-3.0-or-later
// Records taken away through the real binary: --remove of names, wildcards and --check's
// orphans, every record checked before the first removal, a record several programs use only
// when all are named; --apply's lines whose after is null; and the diff of either played back
// as its undo.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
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

// Drives the binary against a directory of its own in every test and compares the exit status,
// both output streams and what is left on disk. The tests share run_, which holds programs and
// records, and root_, for files that must stay out of the editor's sight. Most compare a snapshot
// taken before the run with one taken after it, so a stray file or a rewrite shows up as well as a
// wrong removal.
class remove_e2e : public scratch_run_root<> {
 protected:
  // A failed ASSERT inside a helper returns from that helper alone. The wrapper makes it a fatal
  // failure of SetUp too, after which gtest does not run the test body.
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(make_scratch_root("qremove", false)); }

  // A record is two lines ended by CR LF, the level and then the comment. It belongs to the
  // programs whose stem it shares, in whatever case, so menu.qtv serves MENU.EXE and MENU.COM at
  // once.
  void fill() {
    write("BACKUP.EXE", "MZ");
    write("BACKUP.QTV", "4\r\nold\r\n");
    write("MENU.EXE", "MZ");
    write("MENU.COM", "MZ");
    write("menu.qtv", "2\r\nshared\r\n");  // lower case, and used by both
    write("CHESS.EXE", "MZ");              // no record
    write("BAD.BAT", "@echo");
    write("BAD.QTV", "x7\r\nlost\r\n");  // 106: a broken record may go
    write("OLD.QTV", "1\r\ngone\r\n");   // no program
    write("Older.qtv", "3\r\n\r\n");     // no program either
    // Comes after the last write, because a record written plainly carries no hidden mark and
    // would differ from one the editor had saved.
    hide_records(run_);
  }

  // The names in the run directory.
  std::set<std::string> names() {
    std::set<std::string> found;
    for (const auto& entry : fs::directory_iterator(run_)) found.insert(entry.path().filename());
    return found;
  }
};

// Runs a table of command lines, each on a freshly filled directory. What should remain is worked
// out from the snapshot taken just before the run, less the names in the case's `gone`.
TEST_F(remove_e2e, the_records_named_go_and_the_rest_stay) {
  struct case_ {
    const char* what;
    std::vector<std::string> arguments;
    int status;
    std::string out;
    std::string err;
    std::vector<std::string> gone;  // of the records fill() makes
  };
  // Used by the real run with --diff and by the dry runs, which must print the same words. Level 4
  // and "old" are what fill() puts in BACKUP.QTV.
  const std::string backup_line =
      "BACKUP.EXE BACKUP.QTV: level 4 -> none, comment \"old\" -> none\n";
  // In the shared case menu.* takes in both MENU programs, so menu.qtv may go and gets one line,
  // under MENU.EXE. BAD.QTV's before is null because "x7" is no level, and CHESS.EXE, with no
  // record, adds no line and no error. In the wildcard case *.EXE misses MENU.COM, and that one
  // refusal keeps BACKUP.QTV as well.
  const std::vector<case_> cases = {
      {"a name in any case", {"--remove", "backup.exe"}, 0, "", "", {"BACKUP.QTV"}},
      {"with its diff", {"--remove", "--diff", "Backup.Exe"}, 0, backup_line, "", {"BACKUP.QTV"}},
      {"wildcards that leave out a program of a shared record",
       {"--remove", "--diff", "*.EXE"},
       2,
       "",
       "quintavo: MENU.EXE: menu.qtv: used by MENU.COM too: a shared record is removed only when "
       "all its programs are named\n"
       "quintavo: nothing removed: 1 record refused\n",
       {}},
      {"a shared record with all its programs",
       {"--remove", "--diff", "--format=json", "menu.*", "BAD.BAT", "CHESS.EXE"},
       0,
       R"({"program":"MENU.EXE","record":"menu.qtv","before":{"level":2,"comment":"shared"},"after":null})"
       "\n"
       R"({"program":"BAD.BAT","record":"BAD.QTV","before":null,"after":null})"
       "\n",
       "",
       {"menu.qtv", "BAD.QTV"}},
      {"the orphans",
       {"--remove", "--diff", "--orphans"},
       0,
       "- OLD.QTV: level 1 -> none, comment \"gone\" -> none\n"
       "- Older.qtv: level 3 -> none, comment \"\" -> none\n",
       "",
       {"OLD.QTV", "Older.qtv"}},
      {"a dry run", {"--remove", "-n", "BACKUP.EXE"}, 0, backup_line, "", {}},
      {"a dry run that would remove",
       {"--remove", "-n", "--exit-code", "BACKUP.EXE"},
       1,
       backup_line,
       "",
       {}},
      {"a dry run with nothing to remove",
       {"--remove", "-n", "--exit-code", "CHESS.EXE"},
       0,
       "",
       "",
       {}},
      {"an error wins over a change",
       {"--remove", "-n", "--exit-code", "BACKUP.EXE", "NOPE.EXE"},
       2,
       "",
       "quintavo: no program file in " + run_.string() + " matches NOPE.EXE\n",
       {}},
      {"a program without a record", {"--remove", "CHESS.EXE"}, 0, "", "", {}},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.what);
    // Filled again for every case, since the one before may have removed records and the loop's
    // last line empties the directory.
    fill();
    const auto before = snapshot(run_);
    const auto result = quintavo(c.arguments);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
    // Starting from the real snapshot means an untouched record must match in full. The erase has
    // to find the name, so a misspelt entry in `gone` fails here and cannot pass unseen.
    auto expected = before;
    for (const std::string& gone : c.gone) {
      EXPECT_TRUE(expected.erase(gone)) << gone;
    }
    EXPECT_EQ(snapshot(run_), expected) << "the others as they were: bytes, inodes and times";
    for (const auto& entry : fs::directory_iterator(run_)) fs::remove_all(entry);
  }
}

// One removable record is named together with several that must be refused. All the refusals have
// to appear in a single run, in the order the programs were named, and the removable record has to
// survive.
TEST_F(remove_e2e, what_no_removal_can_take_is_refused_before_the_first) {
  fill();
  fs::create_directory(run_ / "DIR.EXE.d");
  write("DIR.EXE", "MZ");
  fs::create_directory(run_ / "DIR.QTV");  // a directory in the record's place
  write("SECRET.EXE", "MZ");
  write("SECRET.QTV", "5\r\nsecret\r\n");
  // With no permission bits an ordinary user cannot open the record, although the directory would
  // still let that user unlink it. The refusal therefore comes from reading, not from the right to
  // remove.
  fs::permissions(run_ / "SECRET.QTV", fs::perms::none);
  // Root reads a file whatever its mode, so for root SECRET.QTV is no obstacle. Two refusals
  // remain then, DIR.QTV and menu.qtv, where another user gets three.
  const bool root = ::geteuid() == 0;
  const auto before = snapshot(run_);
  // BACKUP.EXE stands first on purpose: if records were checked and removed one at a time,
  // BACKUP.QTV would be gone before DIR.QTV was refused.
  const auto result = quintavo({"--remove", "BACKUP.EXE", "DIR.EXE", "SECRET.EXE", "MENU.COM"});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out, "");
  std::string expected = "quintavo: DIR.EXE: DIR.QTV: not a regular file (a directory)\n";
  if (!root) {
    expected +=
        "quintavo: SECRET.EXE: SECRET.QTV: cannot be read: error 005 (access denied); a record "
        "is removed only where it can be read\n";
  }
  expected +=
      "quintavo: MENU.COM: menu.qtv: used by MENU.EXE too: a shared record is removed only when "
      "all its programs are named\n"
      "quintavo: nothing removed: " +
      std::string(root ? "2 records" : "3 records") + " refused\n";
  EXPECT_EQ(result.err, expected);
  EXPECT_EQ(snapshot(run_), before) << "nothing removed, BACKUP.QTV included";
  fs::permissions(run_ / "SECRET.QTV", fs::perms(0600));
}

// Who may unlink a record is the directory's to say: the checks before the first removal ask
// it as the run would, so a dry run fails where the run would. Run as nobody where the test is
// root; as the test's own user, only the directory it may not write.
TEST_F(remove_e2e, a_record_this_user_may_not_unlink_is_refused_by_the_dry_run_too) {
  script_options as;
  // The uid the binary will run under: the test's own, unless the block below switches to nobody.
  // The loop uses it to choose the record's owner and to tell which cases can be set up.
  uid_t user = ::geteuid();
  if (::geteuid() == 0) {
    ::chmod(root_.c_str(), 0755);
    // Nobody has to pass through root_ to reach the binary and the run directory, hence the mode
    // given just above. A non-empty why_not means the switch cannot be made here.
    const auto nobody = testing_support::editor_for_nobody(QUINTAVO_BINARY, root_, root_);
    if (!nobody.why_not.empty()) GTEST_SKIP() << nobody.why_not << "; not run";
    run_as(as, nobody);
    user = nobody.user;
  }
  const std::string not_writable =
      "quintavo: BACKUP.EXE: BACKUP.QTV: cannot be removed: error 005 (access denied): the run "
      "directory is not writable by this user\n"
      "quintavo: nothing removed: 1 record refused\n";
  const std::string sticky =
      "quintavo: BACKUP.EXE: BACKUP.QTV: cannot be removed: error 005 (access denied): the run "
      "directory is sticky and neither it nor the record is this user's\n"
      "quintavo: nothing removed: 1 record refused\n";
  struct case_ {
    const char* what;
    fs::perms directory;
    bool record_is_the_users;
    std::string err;  // empty: removed
  };
  // Unlinking asks for write permission on the directory, not on the file, so 0555 refuses even
  // the user's own record and 0777 gives up another's. The sticky bit adds that the user must own
  // the entry or the directory. Run as nobody in root's directory, that leaves the record's owner
  // to decide.
  const std::vector<case_> cases = {
      {"a directory it may not write", fs::perms(0555), true, not_writable},
      {"a sticky directory, another's record", fs::perms(01777), false, sticky},
      {"a sticky directory, its own record", fs::perms(01777), true, ""},
      {"a directory it may write", fs::perms(0777), false, ""},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.what);
    // Without root every file made here belongs to the test's user. The cases that need another
    // owner are passed over, which leaves 0555 and the sticky directory with its own record.
    if (user == ::geteuid() && !c.record_is_the_users) continue;  // no other owner to give it
    write("BACKUP.EXE", "MZ");
    write("BACKUP.QTV", "4\r\nold\r\n");
    ::chmod((run_ / "BACKUP.QTV").c_str(), 0644);
    if (::geteuid() == 0) {
      // Giving a file away takes root. The -1 leaves the group as it is, since the cases differ in
      // the owner alone.
      ASSERT_EQ(::chown((run_ / "BACKUP.QTV").c_str(), c.record_is_the_users ? user : 0, -1), 0);
    }
    // Set after the files are written, because 0555 would keep an ordinary user from creating
    // them. The loop's last line puts 0755 back for the next case.
    fs::permissions(run_, c.directory);
    const auto before = snapshot(run_);
    // The order matters. -n goes first and must leave the record in place, so that --diff, which
    // is a real removal, finds it and prints the same line. Where the removal is refused, both
    // must give the same error.
    for (const char* dry : {"-n", "--diff"}) {
      script_options options = as;
      options.environment = {"LANG=C.UTF-8"};
      const auto result =
          run_quintavo({"--remove", dry, "BACKUP.EXE", "-C", run_.string()}, options);
      if (c.err.empty()) {
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, "BACKUP.EXE BACKUP.QTV: level 4 -> none, comment \"old\" -> none\n");
      } else {
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(snapshot(run_), before);
      }
    }
    // After both runs the record is there exactly when the case expects an error, which also shows
    // that the real run did remove it in the other cases.
    EXPECT_EQ(fs::exists(run_ / "BACKUP.QTV"), !c.err.empty());
    fs::permissions(run_, fs::perms(0755));
  }
}

// A run directory no one may unlink in, root included (immutable): refused before the first
// removal, dry run or not, in words that say why, not the sticky directory's.
TEST_F(remove_e2e, an_immutable_run_directory_is_refused_in_its_own_words) {
  write("BACKUP.EXE", "MZ");
  write("BACKUP.QTV", "4\r\nold\r\n");
  // Set after both files are written, since an immutable directory takes no new entries.
  const testing_support::immutable_flag fixed(run_);
  if (!fixed.set()) GTEST_SKIP() << "no immutable flag here (root on a file system that keeps it)";
  for (const char* dry : {"-n", "--diff"}) {
    const auto result = quintavo({"--remove", dry, "BACKUP.EXE"});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
              "quintavo: BACKUP.EXE: BACKUP.QTV: cannot be removed: error 005 (access denied): "
              "the run directory is immutable or append-only\n"
              "quintavo: nothing removed: 1 record refused\n");
  }
  // Both rounds were refused, the real --diff run included, so the record still has its bytes.
  EXPECT_EQ(read("BACKUP.QTV"), "4\r\nold\r\n");
}

// A removal no check can foresee failing (an EIO): the batch stops there, the records removed
// before it named, the ones after it untouched, the directory synced.
TEST_F(remove_e2e, a_failed_removal_stops_the_batch_and_names_the_records_already_removed) {
  // One of each extension, so that the walk's passes give their order.
  for (const char* name : {"A.EXE", "B.COM", "C.BAT"}) {
    write(name, "MZ");
    // Takes the first letter of the program's name as the stem, so A.EXE gets A.QTV.
    write(std::string(name, 1) + ".QTV", "1\r\nold\r\n");
  }
  hide_records(run_);
  script_options options;
  // The preloaded shim makes the unlink of B.QTV fail with an I/O error. The check beforehand has
  // no way to see that coming, so the batch has already begun when it happens.
  options.environment = testing_support::with_shim_preloaded(
      {"LANG=C.UTF-8", "QUINTAVO_TEST_EIO=unlink", "QUINTAVO_TEST_EIO_FILE=B.QTV"});
  const auto result = run_quintavo({"--remove", "--diff", "?.*", "-C", run_.string()}, options);
  EXPECT_EQ(result.status, 162);
  // The walk takes .EXE, then .COM, then .BAT, which gives A, B, C. A is removed and has its diff
  // line, B fails, and C is not begun.
  EXPECT_EQ(result.out, "A.EXE A.QTV: level 1 -> none, comment \"old\" -> none\n");
  EXPECT_EQ(result.err,
            "quintavo: B.QTV not removed: input/output failure (Runtime error 162 at removing "
            "B.QTV)\n"
            "quintavo: already removed: A.QTV\n");
  // An empty result from read means the file is not there.
  EXPECT_FALSE(read("A.QTV"));
  EXPECT_EQ(read("B.QTV"), "1\r\nold\r\n");
  EXPECT_EQ(read("C.QTV"), "1\r\nold\r\n");
}

// A record immutable itself, which no unlink passes, root's neither: refused before the first
// removal, dry run or not, by --apply alike, nothing removed.
TEST_F(remove_e2e, an_immutable_record_is_refused_before_the_first_removal) {
  for (const char* name : {"A.EXE", "B.COM"}) {
    write(name, "MZ");
    write(std::string(name, 1) + ".QTV", "1\r\nold\r\n");
  }
  hide_records(run_);
  // Comes after hide_records, because an immutable file accepts no change of its extended
  // attributes either.
  const testing_support::immutable_flag fixed(run_ / "B.QTV");
  if (!fixed.set()) GTEST_SKIP() << "no immutable flag here (root on a file system that keeps it)";
  for (const char* dry : {"-n", "--diff"}) {
    SCOPED_TRACE(dry);
    // ?.* matches one character, a dot and any extension, so it names A.EXE and B.COM together.
    // A.QTV alone could be removed, and must not be.
    const auto result = quintavo({"--remove", dry, "?.*"});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
              "quintavo: B.COM: B.QTV: cannot be removed: error 005 (access denied): the record "
              "is immutable or append-only\n"
              "quintavo: nothing removed: 1 record refused\n");
  }
  const auto applied = quintavo({"--apply", "-"}, R"({"program":"A.EXE","after":null})"
                                                  "\n"
                                                  R"({"program":"B.COM","after":null})"
                                                  "\n");
  EXPECT_EQ(applied.status, 2);
  EXPECT_EQ(applied.err,
            "quintavo: -:2: B.COM: B.QTV: cannot be removed: error 005 (access denied): the record "
            "is immutable or append-only\n"
            "quintavo: nothing written: 1 bad row\n");
  EXPECT_EQ(read("A.QTV"), "1\r\nold\r\n");
  EXPECT_EQ(read("B.QTV"), "1\r\nold\r\n");
}

// The diff of a removal turned into its undo with jq puts the records back, and the diff of
// a creation turned around removes what it made: an --apply line whose after is null.
TEST_F(remove_e2e, a_diff_played_backwards_undoes_a_removal_and_a_creation) {
  if (::access("/usr/bin/jq", X_OK) != 0) GTEST_SKIP() << "no jq here; not run";
  fill();
  // Swaps before and after in each object of a JSON diff and returns the text for --apply to read.
  // {"before":{"level":4,...},"after":null} becomes before null and after level 4, which creates
  // the record again. With -c jq keeps one object to a line, the form --apply takes its rows in.
  const auto turned = [&](const std::string& diff) {
    write_bytes(root_ / "diff.json", diff);
    script_options jq;
    jq.binary = "/usr/bin/jq";
    const auto undo = run_quintavo(
        {"-c", ".before as $b | .before = .after | .after = $b", (root_ / "diff.json").string()},
        jq);
    EXPECT_EQ(undo.status, 0) << undo.err;
    return undo.out;
  };
  // A usage error, which must not have removed anything: the next command names the same programs
  // again and relies on finding their records.
  const auto removed =
      quintavo({"--remove", "--diff", "--format=json", "BACKUP.EXE", "MENU.*", "--orphans"});
  EXPECT_EQ(removed.status, 2) << "--orphans takes no PROGRAM";
  const auto did = quintavo({"--remove", "--diff", "--format=json", "BACKUP.EXE", "MENU.*"});
  ASSERT_EQ(did.status, 0) << did.err;
  EXPECT_FALSE(read("BACKUP.QTV"));
  const auto undone = quintavo({"--apply", "-", "--diff"}, turned(did.out));
  EXPECT_EQ(undone.status, 0) << undone.err;
  // The shared record was menu.qtv and comes back as MENU.QTV. Its level and comment are restored,
  // while the lower-case spelling of the name is not.
  EXPECT_EQ(undone.out,
            "BACKUP.EXE BACKUP.QTV: level none -> 4, comment none -> \"old\"\n"
            "MENU.EXE MENU.QTV: level none -> 2, comment none -> \"shared\"\n");
  EXPECT_EQ(read("BACKUP.QTV"), "4\r\nold\r\n");
  EXPECT_EQ(read("MENU.QTV"), "2\r\nshared\r\n");

  // CHESS.EXE has no record in fill(), so this is a creation and its diff has a null before.
  // Turned around, that null becomes the after, and the line asks for a removal.
  const auto created = quintavo({"--set", "--diff", "--format=json", "CHESS.EXE", "7", "new"});
  ASSERT_EQ(created.status, 0) << created.err;
  const std::string undo = turned(created.out);
  EXPECT_EQ(
      undo,
      R"({"program":"CHESS.EXE","record":"CHESS.QTV","before":{"level":7,"comment":"new"},"after":null})"
      "\n");
  // Replayed once it no longer holds what the creation wrote, it removes nothing.
  ASSERT_EQ(quintavo({"--set", "CHESS.EXE", "8"}).status, 0);
  // The undo expects level 7 and "new", while the file now holds 8 and "new", because --set
  // without a comment kept the stored one. The mismatch makes the row bad and the record stays.
  const auto stale = quintavo({"--apply", "-"}, undo);
  EXPECT_EQ(stale.status, 2);
  EXPECT_EQ(stale.err,
            "quintavo: -:1: CHESS.EXE: CHESS.QTV: it holds level 8 and comment \"new\", not the "
            "row's before: it changed since the line was written\n"
            "quintavo: nothing written: 1 bad row\n");
  EXPECT_EQ(read("CHESS.QTV"), "8\r\nnew\r\n");
  // With level 7 back the record equals the undo's before again, so the same text that was just
  // refused now applies.
  ASSERT_EQ(quintavo({"--set", "CHESS.EXE", "7"}).status, 0);
  // Status 1 here means that something would change. It is no error, as the empty error stream of
  // a good run and the record still on disk confirm.
  const auto dry = quintavo({"--apply", "-", "-n", "--exit-code"}, undo);
  EXPECT_EQ(dry.status, 1) << dry.err;
  EXPECT_EQ(dry.out, "CHESS.EXE CHESS.QTV: level 7 -> none, comment \"new\" -> none\n");
  EXPECT_EQ(read("CHESS.QTV"), "7\r\nnew\r\n");
  const auto again = quintavo({"--apply", "-", "--diff"}, undo);
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, dry.out);
  EXPECT_FALSE(read("CHESS.QTV"));
}

// A removal by rows follows the rule of --remove: a record with two programs goes when both have a
// row asking for it, or when one row names the record and its present contents.
TEST_F(remove_e2e, apply_removes_a_shared_record_only_with_a_row_for_each_program) {
  fill();
  const auto before = snapshot(run_);
  const std::string menu_com = R"({"program":"MENU.COM","after":null})"
                               "\n";
  const auto refused = quintavo({"--apply", "-"}, menu_com);
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.err,
            "quintavo: -:1: MENU.COM: menu.qtv: used by MENU.EXE too: a shared record is "
            "removed only when all its programs are named\n"
            "quintavo: nothing written: 1 bad row\n");
  const auto mixed =
      quintavo({"--apply", "-"}, menu_com + R"({"program":"MENU.EXE","after":{"level":3}})"
                                            "\n");
  EXPECT_EQ(mixed.status, 2);
  EXPECT_EQ(mixed.err,
            "quintavo: -:2: MENU.EXE: menu.qtv is set otherwise on line 1\n"
            "quintavo: -:1: MENU.COM: menu.qtv: used by MENU.EXE too: a shared record is "
            "removed only when all its programs are named\n"
            "quintavo: nothing written: 2 bad rows\n");
  EXPECT_EQ(snapshot(run_), before);
  // The second row is in lower case and still counts for MENU.EXE. One record goes, so there is
  // one diff line, under the program of the first row.
  const auto both =
      quintavo({"--apply", "-", "--diff"}, menu_com + R"({"program":"menu.exe","after":null})"
                                                      "\n");
  EXPECT_EQ(both.status, 0) << both.err;
  EXPECT_EQ(both.out, "MENU.COM menu.qtv: level 2 -> none, comment \"shared\" -> none\n");
  EXPECT_FALSE(read("menu.qtv"));

  // The undo of a --set that made the shared record: its one diff line, turned around, names
  // the record and what it holds, which speaks for both programs; without the record's name,
  // or without its before, it does not.
  ASSERT_EQ(quintavo({"--set", "MENU.COM", "5", "new"}).status, 0);
  const std::string undo =
      R"({"program":"MENU.COM","record":"MENU.QTV","before":{"level":5,"comment":"new"},"after":null})"
      "\n";
  // Three lines that each fall short of the full undo: the first lacks the record's name, the
  // second the before, and the third names a different record. Each must be refused and leave
  // MENU.QTV for the undo that follows.
  for (
      const std::string& short_of_it :
      {std::string(R"({"program":"MENU.COM","before":{"level":5,"comment":"new"},"after":null})"),
       std::string(R"({"program":"MENU.COM","record":"MENU.QTV","after":null})"),
       std::string(
           R"({"program":"MENU.COM","record":"OTHER.QTV","before":{"level":5,"comment":"new"},"after":null})")}) {
    SCOPED_TRACE(short_of_it);
    const auto refused_again = quintavo({"--apply", "-"}, short_of_it + "\n");
    EXPECT_EQ(refused_again.status, 2) << refused_again.err;
    EXPECT_EQ(read("MENU.QTV"), "5\r\nnew\r\n");
  }
  const auto undone = quintavo({"--apply", "-", "--diff"}, undo);
  EXPECT_EQ(undone.status, 0) << undone.err;
  EXPECT_EQ(undone.out, "MENU.COM MENU.QTV: level 5 -> none, comment \"new\" -> none\n");
  EXPECT_FALSE(read("MENU.QTV"));
}

// Another writer between the check and the write: the row whose before (or --remove's record
// as checked) no longer holds is named and left alone, the others saved, status 1.
TEST_F(remove_e2e, a_record_changed_after_the_check_is_a_conflict_for_its_row_alone) {
  // held_call names the system call at which the run is stopped: fsync while a record is being
  // saved, unlink while one is being removed. `a` is empty where A.QTV should be gone.
  struct case_ {
    const char* what;
    std::vector<std::string> arguments;
    std::string input;
    const char* held_call;
    std::string err;
    std::optional<std::string> a;  // A.QTV afterwards
  };
  // While the run is held, PAIR and PART go from level 1 to 9. PAIR's row states a before of level
  // 1, so it is now a conflict. PART's row has no before and gives a comment alone, so it takes
  // the new level and ends as 9 with "new part".
  const std::vector<case_> cases = {
      {"an --apply line with a before",
       {"--apply", "-"},
       R"({"program":"A.EXE","before":{"level":1,"comment":"old"},"after":{"level":5,"comment":"new a"}})"
       "\n"
       R"({"program":"PAIR.EXE","before":{"level":1,"comment":"old"},"after":{"level":1,"comment":"new pair"}})"
       "\n"
       R"({"program":"PART.EXE","after":{"comment":"new part"}})"
       "\n",
       "fsync",
       "quintavo: -:2: PAIR.EXE: PAIR.QTV changed since the row's before: not saved\n",
       "5\r\nnew a\r\n"},
      {"an --apply line that removes",
       {"--apply", "-"},
       R"({"program":"A.EXE","before":{"level":1,"comment":"old"},"after":{"level":5,"comment":"new a"}})"
       "\n"
       R"({"program":"PAIR.EXE","before":{"level":1,"comment":"old"},"after":null})"
       "\n"
       R"({"program":"PART.EXE","after":{"comment":"new part"}})"
       "\n",
       "fsync",
       "quintavo: -:2: PAIR.EXE: PAIR.QTV changed since the row's before: not removed\n",
       "5\r\nnew a\r\n"},
      {"--remove",
       {"--remove", "A.EXE", "PAIR.EXE"},
       "",
       "unlink",
       "quintavo: PAIR.QTV changed since it was checked: not removed\n",
       std::nullopt},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* name : {"A", "PAIR", "PART"}) {
      write(std::string(name) + ".EXE", "MZ");
      write(std::string(name) + ".QTV", "1\r\nold\r\n");
    }
    hide_records(run_);
    // Kept in an optional so that the hold can be ended at a chosen point, before the assertions
    // and before the next case makes another one on the same path.
    std::optional<testing_support::held_call> hold;
    hold.emplace(root_ / "fifos");
    ASSERT_TRUE(hold->ready());
    script_options options;
    options.environment = hold->environment(c.held_call, 1, {"LANG=C.UTF-8"});
    options.input = c.input;
    std::vector<std::string> arguments = c.arguments;
    arguments.insert(arguments.end(), {"-C", run_.string()});
    // The thread fills this in, so it may be read only after the join.
    script_result run;
    // Held at its first record's write (A's), after every row was checked.
    std::thread held_run([&] { run = run_quintavo(arguments, options); });
    // Kept in a variable and asserted after the join. An ASSERT that returned here would destroy a
    // thread still joinable, and that terminates the whole test program.
    const bool was_held = hold->wait_held();
    script_result set;
    // PA*.EXE matches PAIR and PART but not A, whose record the held run is busy with. No comment
    // is given, so both records become level 9 with "old".
    if (was_held) set = quintavo({"--set", "PA*.EXE", "9"});
    // Has to come before the join, since the held run cannot finish until it is let go.
    EXPECT_TRUE(hold->release());
    held_run.join();
    hold.reset();
    ASSERT_TRUE(was_held) << run.err;
    EXPECT_EQ(set.status, 0) << set.err;
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(read("A.QTV"), c.a);
    EXPECT_EQ(read("PAIR.QTV"), "9\r\nold\r\n") << "the other writer's change stands";
    if (c.arguments[0] == "--apply") {
      EXPECT_EQ(read("PART.QTV"), "9\r\nnew part\r\n");
    }
  }
}

}  // namespace
}  // namespace quintavo::e2e
