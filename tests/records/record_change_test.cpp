// SPDX-License-Identifier: GPL-3.0-or-later
#include "records/record_change.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/io_error.h"
#include "records/change_log.h"
#include "records/stored_record.h"
#include "support/scratch.h"

namespace quintavo {
namespace {

using testing::read_file;
using testing::scratch_dir;
using testing::working_directory_guard;
using testing::write_file;

// Checks the changes made to a record under its lock, which are the editor's guarded save, a set
// with parts kept, and a removal, and then the log text that describes such changes. The fixture
// works in a scratch directory: store puts a record in place and stored reads it back. The guarded
// save and the removal can be held to an earlier read, so those tests store, read, perhaps store
// again, and only then change. The log tests touch no file; they fill a logged_save by hand and
// compare the whole message.
class record_change : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(::chdir(scratch_.path().c_str()), 0); }
  std::optional<std::string> stored() const {
    // No file gives nullopt and an emptied file gives an empty string, so the compares can tell a
    // removed record from an empty one.
    if (!std::filesystem::exists(scratch_ / "MENU.QTV")) return std::nullopt;
    return read_file(scratch_ / "MENU.QTV");
  }
  void store(const std::optional<std::string>& bytes) const {
    // Removing the old file first makes each stored record a new file with no attributes left from
    // the case before. Given nullopt, this is all that store does.
    std::filesystem::remove(scratch_ / "MENU.QTV");
    if (!bytes) return;
    write_file(scratch_ / "MENU.QTV", *bytes);
    // Hidden, as a save leaves it: one that is not would be given the mark.
    ::setxattr((scratch_ / "MENU.QTV").c_str(), "user.DOSATTRIB", "0x2", 4, 0);
  }

  working_directory_guard guard_;
  scratch_dir scratch_;
  const save_origin origin_{"editor", "MENU.EXE"};
};

TEST_F(record_change, the_editors_save_happens_only_when_the_record_holds_what_was_loaded) {
  const std::string big(10000, 'x');  // beyond the bytes a reader reads
  struct case_ {
    const char* what;
    std::optional<std::string> loaded;
    // Needed beside meanwhile, because nullopt there stands both for a record that was removed and
    // for one that nobody touched.
    bool touched;                          // the record written again before the confirmation
    std::optional<std::string> meanwhile;  // what it was written with
    save_result result;
  };
  const std::vector<case_> cases = {
      {"nothing meanwhile", "3\r\nold\r\n", false, {}, save_result::saved},
      {"still none", std::nullopt, false, {}, save_result::saved},
      {"changed", "3\r\nold\r\n", true, "9\r\nscript\r\n", save_result::changed_meanwhile},
      {"one byte beyond the level line", "3\r\nold\r\nx", true, "3\r\nold\r\ny",
       save_result::changed_meanwhile},
      {"created", std::nullopt, true, "4\r\nmade\r\n", save_result::changed_meanwhile},
      {"removed", "3\r\nold\r\n", true, std::nullopt, save_result::changed_meanwhile},
      {"emptied", "3\r\nold\r\n", true, "", save_result::changed_meanwhile},
      {"a large record as it was", "1\r\n" + big, false, {}, save_result::saved},
      {"a large record changed beyond what is read", "1\r\n" + big + "a", true, "1\r\n" + big + "b",
       save_result::changed_meanwhile},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.what);
    store(c.loaded);
    // Read before the second store, as the editor loads its record before anyone else writes to
    // it.
    const record_read loaded = read_record("MENU.QTV");
    // Every record stored here parses, so a null record can only mean that there was no file.
    EXPECT_EQ(loaded.record() != nullptr, c.loaded.has_value());
    if (c.touched) {
      // A later modification time even where the clock is coarse.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      store(c.meanwhile);
    }
    const save_outcome outcome =
        save_access_record_if_unchanged("MENU.QTV", loaded.fingerprint(), 5, "mine", origin_);
    EXPECT_EQ(outcome.result, c.result);
    // The lock is reported as held for a refused save too, since the compare with the fingerprint
    // is made while holding it.
    EXPECT_EQ(outcome.lock, lock_state::held);
    // A save leaves the new bytes. A refusal leaves what was written meanwhile, or no file where
    // the record was removed.
    EXPECT_EQ(stored(), c.result == save_result::saved ? std::optional<std::string>("5\r\nmine\r\n")
                                                       : (c.touched ? c.meanwhile : c.loaded));
  }
}

TEST_F(record_change, the_editor_rewrites_the_same_bytes_but_not_over_a_record_written_meanwhile) {
  store("5\r\nmine\r\n");
  const record_read first = read_record("MENU.QTV");
  struct stat before;
  ASSERT_EQ(::stat("MENU.QTV", &before), 0);
  EXPECT_EQ(
      save_access_record_if_unchanged("MENU.QTV", first.fingerprint(), 5, "mine", origin_).result,
      save_result::saved);
  struct stat after;
  ASSERT_EQ(::stat("MENU.QTV", &after), 0);
  // Another inode number shows that a new file took the old one's place, even though level and
  // comment were the same.
  EXPECT_NE(after.st_ino, before.st_ino) << "the editor saves on every confirmation";

  // Another program wrote what was there: the same bytes, but a file the editor never saw, so
  // what it holds beyond the bytes read cannot be vouched for.
  const record_read second = read_record("MENU.QTV");
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const std::filesystem::path other = std::filesystem::path(scratch_.path()) / "OTHER.TMP";
  // Written beside the record and then renamed over it. Both files exist until the rename, so
  // their inode numbers are sure to differ although the bytes are equal.
  write_file(other, "5\r\nmine\r\n");
  std::filesystem::rename(other, std::filesystem::path(scratch_.path()) / "MENU.QTV");
  EXPECT_EQ(
      save_access_record_if_unchanged("MENU.QTV", second.fingerprint(), 5, "mine", origin_).result,
      save_result::changed_meanwhile);
}

TEST_F(record_change, set_keeps_the_stored_comment_and_writes_nothing_when_nothing_changes) {
  struct case_ {
    const char* what;
    std::optional<std::string> stored;
    std::int16_t level;
    // nullopt keeps the stored comment, which is not the same as an empty string, which would
    // replace it with an empty one.
    std::optional<std::string> comment;
    save_result result;
    std::optional<std::string> after;
  };
  // Unchanged is decided by bytes, not by values: "04" reads as level 4, but a save would write
  // "4", so the record is written again. The unreadable record can be replaced because level and
  // comment are both given and nothing has to be kept from it.
  const std::vector<case_> cases = {
      {"new", std::nullopt, 3, "x", save_result::saved, "3\r\nx\r\n"},
      {"new without a comment", std::nullopt, 3, std::nullopt, save_result::saved, "3\r\n\r\n"},
      {"comment kept", "2\r\nkept\r\n", 4, std::nullopt, save_result::saved, "4\r\nkept\r\n"},
      {"the same values", "4\r\nsame\r\n", 4, "same", save_result::unchanged, "4\r\nsame\r\n"},
      {"the same level, comment kept", "4\r\nsame\r\n", 4, std::nullopt, save_result::unchanged,
       "4\r\nsame\r\n"},
      {"the same values in other bytes", "04\r\nsame\r\n", 4, "same", save_result::saved,
       "4\r\nsame\r\n"},
      {"an unreadable record given a comment", "x7\r\nlost\r\n", 1, "mended", save_result::saved,
       "1\r\nmended\r\n"},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.what);
    store(c.stored);
    // Zeroed because the stat below fails where there is no record. It is compared only in the
    // unchanged cases, which all have one.
    struct stat before {};
    ::stat("MENU.QTV", &before);
    EXPECT_EQ(set_access_record("MENU.QTV", c.level, c.comment, {"set", "MENU.EXE"}).result,
              c.result);
    EXPECT_EQ(stored(), c.after);
    if (c.result == save_result::unchanged) {
      struct stat after;
      ASSERT_EQ(::stat("MENU.QTV", &after), 0);
      // The same inode rules out a replaced file and the same modification time a rewrite in
      // place. The change time would move even for a new mode or attribute.
      EXPECT_EQ(after.st_ino, before.st_ino);
      EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
      EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
    }
  }
}

TEST_F(record_change, set_without_a_comment_of_an_unreadable_record_fails_as_the_load_does) {
  store("x7\r\nlost\r\n");
  try {
    // The comment to keep would have to come from a record that does not parse, so the call throws
    // before it writes anything and the file keeps its bytes.
    set_access_record("MENU.QTV", 3, std::nullopt, {"set", "MENU.EXE"});
    ADD_FAILURE() << "no io_error";
  } catch (const io_error& e) {
    EXPECT_EQ(e.number(), dos_error::invalid_numeric_format);
    EXPECT_EQ(e.place(), "reading MENU.QTV");
  }
  EXPECT_EQ(stored(), "x7\r\nlost\r\n");
}

// --apply keeps whichever part a row leaves out; a dry run says what it would do, under the
// shared lock, and touches nothing.
TEST_F(record_change, a_change_keeps_the_parts_not_given_and_a_dry_run_writes_nothing) {
  using kind = logged_contents::kind;
  struct case_ {
    const char* what;
    std::optional<std::string> stored;
    // nullopt keeps the stored level, as it does for the comment, so a case can keep either part,
    // both or neither.
    std::optional<std::int16_t> level;
    std::optional<std::string> comment;
    save_result result;  // of the real run; a dry run says would_save for saved
    kind before;
    access_record after;
    std::optional<std::string> bytes_after;
  };
  // A kept level is carried over as it stands: the stored 11 is written back as 11. With both
  // parts kept the bytes come out the same and nothing is saved. The unreadable record works only
  // because both parts are given.
  const std::vector<case_> cases = {
      {"level kept",
       "7\r\nold\r\n",
       std::nullopt,
       "new",
       save_result::saved,
       kind::record,
       {7, "new"},
       "7\r\nnew\r\n"},
      {"a refused level kept",
       "11\r\nold\r\n",
       std::nullopt,
       "new",
       save_result::saved,
       kind::record,
       {11, "new"},
       "11\r\nnew\r\n"},
      {"both kept",
       "7\r\nold\r\n",
       std::nullopt,
       std::nullopt,
       save_result::unchanged,
       kind::record,
       {7, "old"},
       "7\r\nold\r\n"},
      {"new", std::nullopt, 2, std::nullopt, save_result::saved, kind::none, {2, ""}, "2\r\n\r\n"},
      {"unreadable, both given",
       "x\r\n\r\n",
       3,
       "c",
       save_result::saved,
       kind::unreadable,
       {3, "c"},
       "3\r\nc\r\n"},
  };
  for (const bool dry_run : {true, false}) {
    for (const case_& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (dry_run ? ", dry run" : ""));
      // Stored anew for each case and each kind of run, so the real runs do not depend on what the
      // dry runs left.
      store(c.stored);
      struct stat before {};
      ::stat("MENU.QTV", &before);
      const save_outcome outcome =
          set_access_record("MENU.QTV", c.level, c.comment, {"apply", "MENU.EXE"}, {dry_run, true});
      // Only a save has a separate dry-run answer; a record that would not change is reported as
      // unchanged in both runs.
      EXPECT_EQ(outcome.result,
                dry_run && c.result == save_result::saved ? save_result::would_save : c.result);
      EXPECT_EQ(outcome.record_file, "MENU.QTV");
      EXPECT_EQ(outcome.before.what, c.before);
      // The contents after the change are reported in a dry run too, where they exist only in the
      // outcome and not on disk.
      EXPECT_EQ(outcome.after, c.after);
      EXPECT_EQ(stored(), dry_run ? c.stored : c.bytes_after);
      // Equal bytes alone would not show a rewrite, so the inode and times are compared as well.
      // Without a stored record there is no file to stat, and the compare above already shows that
      // none was created.
      if (dry_run && c.stored) {
        struct stat after {};
        ASSERT_EQ(::stat("MENU.QTV", &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
      }
    }
  }
}

TEST_F(record_change, a_level_to_keep_of_a_record_there_is_none_of_is_file_not_found) {
  for (const bool dry_run : {true, false}) {
    store(std::nullopt);
    try {
      // The level has to be kept but there is no record to take it from. Both kinds of run fail in
      // the same way, and the comment given does not cause a record to be created.
      set_access_record("MENU.QTV", std::nullopt, "c", {"apply", "MENU.EXE"}, {dry_run, false});
      ADD_FAILURE() << "no io_error";
    } catch (const io_error& e) {
      EXPECT_EQ(e.number(), dos_error::file_not_found);
      EXPECT_EQ(e.place(), "opening MENU.QTV");
    }
    EXPECT_EQ(stored(), std::nullopt);
  }
}

// A removal compares under the lock as a save does: the record as read before, or the level and
// comment a diff line's before names (none: no record); what does not hold is left as it is.
TEST_F(record_change, a_removal_goes_only_where_the_record_holds_what_it_is_held_to) {
  const auto read_of = [&](const std::optional<std::string>& bytes) {
    store(bytes);
    return read_record("MENU.QTV").fingerprint();
  };
  // Taken before the loop. Each case then stores a file of its own, so this fingerprint stands for
  // a read that has gone out of date.
  const record_fingerprint read_old = read_of("3\r\nold\r\n");
  // Only its address is used: a case that points here gets the fingerprint read after its own
  // record has been stored.
  const record_fingerprint read_as_stored;  // stands for the read of the record as stored
  const expected_record old_record{access_record{3, "old"}};
  // An expectation of no record, which is not the same as a null pointer: null holds the removal
  // to nothing, while this refuses any record that is there.
  const expected_record none{};
  struct case_ {
    const char* what;
    std::optional<std::string> stored;
    const record_fingerprint* read_before;
    const expected_record* expected;
    bool dry_run;
    save_result result;
  };
  const std::vector<case_> cases = {
      {"held to nothing", "3\r\nold\r\n", nullptr, nullptr, false, save_result::removed},
      {"as read", "3\r\nold\r\n", &read_as_stored, nullptr, false, save_result::removed},
      {"as its before", "3\r\nold\r\n", nullptr, &old_record, false, save_result::removed},
      {"a dry run", "3\r\nold\r\n", nullptr, &old_record, true, save_result::would_remove},
      {"written since it was read", "3\r\nnew\r\n", &read_old, nullptr, false,
       save_result::changed_meanwhile},
      {"not its before", "4\r\nold\r\n", nullptr, &old_record, false,
       save_result::changed_meanwhile},
      {"a before of no record", "3\r\nold\r\n", nullptr, &none, false,
       save_result::changed_meanwhile},
      {"already gone", std::nullopt, nullptr, &none, false, save_result::unchanged},
      {"gone, held to a record", std::nullopt, nullptr, &old_record, false,
       save_result::changed_meanwhile},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.what);
    store(c.stored);
    // As read: the file as it stands now; the other read is of a file written over since.
    const record_fingerprint now = read_record("MENU.QTV").fingerprint();
    const record_fingerprint* read_before = c.read_before == &read_as_stored ? &now : c.read_before;
    // Asked for in lower case, while the outcome has to name the file as it is spelled on disk,
    // MENU.QTV.
    const save_outcome outcome = remove_access_record(
        "menu.qtv", {"remove", "MENU.EXE"},
        {.dry_run = c.dry_run, .read_before = read_before, .expected = c.expected});
    EXPECT_EQ(outcome.result, c.result);
    // Gone means removed now or never stored. After a dry run or a refusal the record must still
    // hold the bytes it had.
    const bool gone = c.result == save_result::removed || !c.stored;
    EXPECT_EQ(stored(), gone ? std::nullopt : c.stored);
    if (c.stored) {
      EXPECT_EQ(outcome.record_file, "MENU.QTV");
      EXPECT_EQ(outcome.before.what, logged_contents::kind::record);
    }
  }
  // The last case stores no record, so the name is free for a directory.
  std::filesystem::create_directory(scratch_ / "MENU.QTV");
  try {
    remove_access_record("MENU.QTV", {"remove", "MENU.EXE"});
    ADD_FAILURE() << "a directory was taken for a record";
  } catch (const io_error& e) {
    EXPECT_EQ(e.number(), dos_error::access_denied);
  }
  EXPECT_TRUE(std::filesystem::is_directory(scratch_ / "MENU.QTV"));
}

TEST(change_log, a_removal_is_a_change_to_none) {
  // The effective uid equals the uid, and the login and terminal parts are empty, so the message
  // ends after uid=1000.
  const acting_user plain{"alice", 1000, 1000, std::nullopt, "", "", ""};
  logged_save save{"remove",
                   "MENU.EXE",
                   "MENU.QTV",
                   "/srv/run",
                   {logged_contents::kind::record, {3, "old"}},
                   {},
                   lock_state::held};
  // The contents after the change stay at their defaults. This flag makes the message say none for
  // level and comment instead of printing those defaults.
  save.removed = true;
  EXPECT_EQ(change_message(save, plain),
            "changed record=\"MENU.QTV\" program=\"MENU.EXE\" directory=\"/srv/run\" by=remove "
            "level=3->none comment=\"old\"->none user=\"alice\" uid=1000");
}

TEST(change_log, names_the_record_both_sides_and_who_with_every_text_escaped) {
  const acting_user plain{"alice", 1000, 1000, std::nullopt, "", "", ""};
  // Here each optional part is set, and the effective uid 0 differs from 1000, so all of them
  // appear in the message. The two names with an escape byte must show it as the text \x1B, which
  // a terminal does not act on.
  const acting_user everything{"al\x1b[1mice", 1000, 0, 1001, "b\x1bob", "carol", "/dev/pts/3"};
  logged_save save{"editor",
                   "MENU.EXE",
                   "Menu.Qtv",
                   "/srv/sp/other run",
                   {logged_contents::kind::record, {3, "old"}},
                   {9, "new"},
                   lock_state::held};
  // The part the messages share. A held lock is not mentioned, so the text goes straight from by=
  // to level=; the other two lock states add a lock= part in between.
  const std::string where =
      "record=\"Menu.Qtv\" program=\"MENU.EXE\" directory=\"/srv/sp/other run\" by=editor ";
  EXPECT_EQ(change_message(save, plain),
            "changed " + where + "level=3->9 comment=\"old\"->\"new\" user=\"alice\" uid=1000");
  EXPECT_EQ(change_message(save, everything),
            "changed " + where +
                "level=3->9 comment=\"old\"->\"new\" user=\"al\\x1B[1mice\" uid=1000 euid=0 "
                "login_uid=1001 login_user=\"b\\x1Bob\" sudo_user=\"carol\" tty=\"/dev/pts/3\"");

  // Default contents mean that there was no record, so level and comment both start from none.
  save.before = {};
  save.lock = lock_state::waited_out;
  // Quotes and backslashes are escaped as well, as \x22 and \x5C, so a quote inside the comment
  // cannot be taken for the end of the field.
  save.after = {-3, "say \"hi\" \\ \x07\x82"};  // CP437 0x82 is é; a comment is no UTF-8
  EXPECT_EQ(change_message(save, plain),
            "changed " + where +
                "lock=waited-out level=none->-3 comment=none->\"say \\x22hi\\x22 \\x5C "
                "\\x07\\x82\" user=\"alice\" uid=1000");

  save.before = {logged_contents::kind::unreadable, {}};
  save.lock = lock_state::not_taken;
  // An empty comment is written as "", which keeps it apart from none and from unreadable.
  save.after = {1, ""};
  save.program = "caf\xc3\xa9\x1b.EXE";  // a name's bytes above 127 escaped as a comment's
  // The newline at the end of the place becomes \x0A, so the message stays on one line. The level
  // and comment named after the arrows are the ones the save was meant to write.
  EXPECT_EQ(failed_save_message(save, io_error(150, "creating Menu.Qtv\n"), plain),
            "not-saved error=150 place=\"creating Menu.Qtv\\x0A\" record=\"Menu.Qtv\" "
            "program=\"caf\\xC3\\xA9\\x1B.EXE\" directory=\"/srv/sp/other run\" by=editor "
            "lock=none level=unreadable->1 comment=unreadable->\"\" user=\"alice\" uid=1000");
  // A record the failure left as no one can tell is never logged as not saved.
  EXPECT_EQ(
      failed_save_message(
          save, io_error(162, "syncing Menu.Qtv (contents unknown)", contents_left::unknown),
          plain),
      "contents-unknown error=162 place=\"syncing Menu.Qtv (contents unknown)\" "
      "record=\"Menu.Qtv\" program=\"caf\\xC3\\xA9\\x1B.EXE\" directory=\"/srv/sp/other run\" "
      "by=editor lock=none level=unreadable->1 comment=unreadable->\"\" user=\"alice\" "
      "uid=1000");
}

}  // namespace
}  // namespace quintavo
