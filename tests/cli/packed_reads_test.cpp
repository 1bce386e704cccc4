// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/packed_reads.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "records/access_record.h"
#include "records/read_digest.h"

namespace quintavo {
namespace {

// Builds the fingerprint of a record that exists, keeping the identity's size equal to the number
// of bytes so that the two agree.
record_fingerprint read_of(const std::string& record, const std::string& bytes) {
  record_fingerprint read;
  read.exists = true;
  read.file_name = record;
  read.bytes = bytes;
  read.identity.size = bytes.size();
  return read;
}

// Each row comes back as it went in, whatever of it is missing, its record's name stored or not,
// and each program's read as its digest; a program added again keeps the first.
TEST(packed_reads, each_row_and_the_digest_of_its_read_come_back_by_program) {
  record_row named;
  named.program = "ONE.EXE";
  named.level = 3;
  named.comment = "a, \"quoted\" one";
  named.record = access_record_name("ONE.EXE");
  named.findings.add(finding::not_hidden);
  record_row own_spelling;
  own_spelling.program = "TWO.COM";
  // Far above the 0 to 10 that --set and --apply accept: the row must still come back with 200,
  // neither clamped nor dropped.
  own_spelling.level = 200;
  own_spelling.comment = "";
  own_spelling.record = "two.qtv";
  // Only the program is set, so value_or below gives its fingerprint an empty file name.
  record_row none;
  none.program = "THREE.BAT";
  record_row failed;
  failed.program = "FOUR.EXE";
  failed.record = "FOUR.QTV";
  failed.error = 5;
  failed.error_place = "opening FOUR.QTV (a pipe, not a regular file)";
  failed.entry = record_entry::pipe;
  const std::vector<record_row> rows = {named, own_spelling, none, failed};
  packed_reads reads;
  std::vector<record_fingerprint> fingerprints;
  for (const record_row& row : rows) {
    // The bytes differ by program ("ONE.EXE bytes", "TWO.COM bytes"), so a digest filed under the
    // wrong program shows; fingerprints keeps the order of rows, which lets index i pair them
    // below.
    fingerprints.push_back(read_of(row.record.value_or(""), row.program + " bytes"));
    reads.add(row, fingerprints.back());
  }
  // Differs from the first ONE.EXE in both level and bytes: the loop still expects level 3 and the
  // digest of "ONE.EXE bytes", so replacing either part fails.
  record_row again = named;
  again.level = 9;
  reads.add(again, read_of("ONE.QTV", "other"));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::optional<record_row> back = reads.row(rows[i].program);
    // Ends the test here, since the lines below dereference the optional.
    ASSERT_TRUE(back) << rows[i].program;
    EXPECT_EQ(back->program, rows[i].program);
    EXPECT_EQ(back->level, rows[i].level) << rows[i].program;
    EXPECT_EQ(back->comment, rows[i].comment) << rows[i].program;
    EXPECT_EQ(back->record, rows[i].record) << rows[i].program;
    EXPECT_EQ(back->error, rows[i].error) << rows[i].program;
    EXPECT_EQ(back->error_place, rows[i].error_place) << rows[i].program;
    EXPECT_EQ(back->entry, rows[i].entry) << rows[i].program;
    EXPECT_EQ(back->findings, rows[i].findings) << rows[i].program;
    const read_digest* digest = reads.digest(rows[i].program);
    ASSERT_NE(digest, nullptr) << rows[i].program;
    EXPECT_EQ(*digest, digest_of(fingerprints[i])) << rows[i].program;
  }
  // A program never added has an empty row and a null digest.
  EXPECT_FALSE(reads.row("FIVE.EXE"));
  EXPECT_EQ(reads.digest("FIVE.EXE"), nullptr);
}

}  // namespace
}  // namespace quintavo
