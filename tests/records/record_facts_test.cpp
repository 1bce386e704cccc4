// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <optional>
#include <string>

#include "records/failure_words.h"
#include "records/record_findings.h"
#include "records/record_limits.h"
#include "records/stored_record.h"
#include "support/scratch.h"

namespace quintavo {
namespace {

// Pins the fixed wording and classification that the record code gives out: which levels and
// comments are accepted, how error numbers read, and how findings are keyed and ranked. Most
// checks call plain functions on literal values and share no state. The last test instead goes
// through a real file, written in a scratch directory and read twice, so its result depends on
// what the file system can store.
TEST(record_facts, what_a_record_may_hold) {
  EXPECT_EQ(level_range_words(), "0 to 10");
  EXPECT_TRUE(level_accepted(0));
  EXPECT_TRUE(level_accepted(10));
  EXPECT_FALSE(level_accepted(11));
  EXPECT_FALSE(level_accepted(-1));
  struct case_ {
    std::string utf8;
    std::string cp437;
    std::string problem;
  };
  for (const case_& c : std::vector<case_>{
           {std::string(60, 'c'), std::string(60, 'c'), ""},
           {"M\xC3\xBCsik", "M\x81sik", ""},
           {std::string(61, 'c'), "", "the comment has 61 characters; at most 60 fit"},
       }) {
    // The limit counts characters, not UTF-8 bytes: the ü takes two bytes going in and comes out
    // as the single CP437 byte 0x81. A comment that is refused leaves cp437 empty, as the
    // 61-character case shows.
    const checked_comment checked = check_comment(c.utf8);
    EXPECT_EQ(checked.cp437, c.cp437) << c.utf8;
    EXPECT_EQ(checked.problem, c.problem) << c.utf8;
  }
  EXPECT_NE(check_comment("a\tb").problem, "");
  EXPECT_NE(check_comment("\xE2\x98\xBA").problem, "") << "a control byte's glyph";
}

TEST(record_facts, a_failure_has_one_spelling_and_a_short_form) {
  // The number is padded to three digits, so 5 reads as 005 while 106 stays as it is.
  EXPECT_EQ(failure_words(5), "error 005 (access denied)");
  EXPECT_EQ(failure_short(5), "error 005");
  EXPECT_EQ(failure_short(106), "error 106");
  EXPECT_EQ(failed_read_words(5), "cannot be read: error 005 (access denied)");
  EXPECT_EQ(failed_read_words(106), "fails to load: error 106 (the level line is not a number)");
  // The kind of entry is decided before the error number: error 5 on a directory is not_regular,
  // yet the same 5 on a regular file is unreadable.
  EXPECT_EQ(failed_read_finding(record_entry::directory, 5), finding::not_regular);
  EXPECT_EQ(failed_read_finding(record_entry::regular_file, 106), finding::load_failed);
  EXPECT_EQ(failed_read_finding(record_entry::regular_file, 5), finding::unreadable);
  EXPECT_EQ(not_regular_words(record_entry::pipe), "not a regular file (a pipe)");
}

TEST(record_facts, every_finding_has_its_key_its_weight_and_its_column_words) {
  struct case_ {
    finding f;
    std::string_view key;
    bool problem;
    std::string_view short_words;
  };
  for (const case_& c : std::vector<case_>{
           {finding::not_regular, "not_regular", true, ""},
           {finding::load_failed, "load_failed", true, ""},
           {finding::unreadable, "unreadable", true, ""},
           {finding::level, "level", true, "invalid"},
           {finding::too_large, "too_large", true, "too large"},
           {finding::cut_short, "cut_short", true, "cut short"},
           {finding::comment_lost, "comment_lost", true, "comment lost"},
           {finding::comment_too_long, "comment_too_long", true, "long comment"},
           {finding::not_hidden, "not_hidden", true, "not hidden"},
           {finding::case_duplicate, "case_duplicate", true, "case twins"},
           {finding::shared, "shared", false, "shared"},
           {finding::orphan, "orphan", false, "orphan"},
       }) {
    EXPECT_EQ(kind_of(c.f).key, c.key);
    EXPECT_EQ(kind_of(c.f).problem, c.problem) << c.key;
    EXPECT_EQ(kind_of(c.f).short_words, c.short_words) << c.key;
  }
  finding_set set;
  EXPECT_TRUE(set.empty());
  EXPECT_EQ(set.first(), std::nullopt);
  // Added in the reverse of the expected order, so first() and for_each must follow the findings'
  // own order and not that of the calls: comment_lost goes in last and comes out first.
  set.add(finding::shared);
  EXPECT_FALSE(set.any_problem()) << "a note is no problem";
  set.add(finding::not_hidden);
  set.add(finding::comment_lost);
  EXPECT_TRUE(set.any_problem());
  EXPECT_EQ(set.first(), finding::comment_lost);
  std::vector<finding> all;
  set.for_each([&](finding f) { all.push_back(f); });
  EXPECT_EQ(all,
            (std::vector<finding>{finding::comment_lost, finding::not_hidden, finding::shared}));
}

// The hidden mark comes with the read, from the descriptor it holds.
TEST(record_facts, the_read_tells_the_hidden_mark) {
  testing::scratch_dir scratch;
  const std::string path = scratch / "A.QTV";
  testing::write_file(path, "1\r\nx\r\n");
  // False where the mark could not be stored; both reads below must then give nullopt, meaning
  // unknown, rather than false.
  const bool kept = testing::mark_hidden(path);
  const record_read marked = read_record(path);
  ASSERT_NE(marked.record(), nullptr);
  EXPECT_EQ(marked.record()->hidden, kept ? std::optional(true) : std::nullopt);
  (void)::removexattr(path.c_str(), "user.DOSATTRIB");
  // With the attribute gone, a second read is needed, since `marked` holds what the first one saw.
  const record_read plain = read_record(path);
  ASSERT_NE(plain.record(), nullptr);
  EXPECT_EQ(plain.record()->hidden, kept ? std::optional(false) : std::nullopt);
}

}  // namespace
}  // namespace quintavo
