// SPDX-License-Identifier: GPL-3.0-or-later
#include "records/record_reader.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "support/scratch.h"

namespace quintavo {
namespace {

using testing::hex_bytes;

// Hands out its bytes a few at a time, then fails with `err` (or ends, when err is 0).
class chunked_source final : public byte_source {
 public:
  chunked_source(std::string bytes, std::size_t chunk, int err = 0)
      : bytes_(std::move(bytes)), chunk_(chunk), err_(err) {}

 protected:
  void refill() override {
    if (given_ == bytes_.size()) {
      error_ = err_;
      return;
    }
    const std::size_t n = std::min(chunk_, bytes_.size() - given_);
    pos_ = bytes_.data() + given_;
    end_ = pos_ + n;
    given_ += n;
  }

 private:
  std::string bytes_;
  std::size_t chunk_;
  int err_;
  std::size_t given_ = 0;
};

// `head`, `count` copies of `fill`, then `tail`: made up as they are read, never held whole.
class generated_source final : public byte_source {
 public:
  generated_source(std::string head, char fill, std::size_t count, std::string tail)
      : head_(std::move(head)), block_(4096, fill), count_(count), tail_(std::move(tail)) {}

 protected:
  void refill() override {
    if (part_ == 0) {
      part_ = 1;
      if (!head_.empty()) return point_at(head_.data(), head_.size());
    }
    if (part_ == 1 && count_ > 0) {
      const std::size_t n = std::min(count_, block_.size());
      count_ -= n;
      return point_at(block_.data(), n);
    }
    if (part_ == 1) {
      part_ = 2;
      point_at(tail_.data(), tail_.size());
    }
  }

 private:
  void point_at(const char* bytes, std::size_t n) {
    pos_ = bytes;
    end_ = bytes + n;
  }

  std::string head_;
  std::string block_;
  std::size_t count_;
  std::string tail_;
  int part_ = 0;
};

struct reader_case {
  std::string bytes;
  std::int16_t level;
  std::string comment;
  int error = 0;
  bool comment_lost = false;  // a comment on an LF-ended line that the level line's rest took
};

void PrintTo(const reader_case& c, std::ostream* os) { *os << hex_bytes(c.bytes); }

class reader_cases : public ::testing::TestWithParam<reader_case> {};

TEST_P(reader_cases, reads_level_and_comment_whatever_the_chunking) {
  const reader_case& c = GetParam();
  SCOPED_TRACE("bytes: " + hex_bytes(c.bytes));
  const record_read_result whole = parse_access_record(c.bytes);
  EXPECT_EQ(whole.error, c.error);
  EXPECT_EQ(whole.record.level, c.level);
  EXPECT_EQ(whole.record.comment, c.comment);
  EXPECT_EQ(whole.comment_lost, c.comment_lost);
  chunked_source one_at_a_time(c.bytes, 1);
  const record_read_result chunked = parse_access_record(one_at_a_time);
  EXPECT_EQ(chunked.error, whole.error);
  EXPECT_EQ(chunked.record, whole.record);
  EXPECT_EQ(chunked.comment_lost, whole.comment_lost);
}

std::string repeat(char c, std::size_t n) { return std::string(n, c); }

INSTANTIATE_TEST_SUITE_P(
    records, reader_cases,
    ::testing::Values(
        // the form the editor writes
        reader_case{"10\r\n\r\n", 10, ""}, reader_case{"-3\r\nabcde\r\n", -3, "abcde"},
        reader_case{"", 0, ""},
        // blanks and controls before the number, text after it skipped with its line
        reader_case{"  \t7 anything here\r\nthe comment\r\n", 7, "the comment"},
        reader_case{"\x01\x1F 9\x02rest of line\r\nc\r\n", 9, "c"},
        // signs, hex, and values outside 0 to 10 handed on unchanged
        reader_case{"+7\r\n", 7, ""}, reader_case{"$A\r\n", 10, ""}, reader_case{"$a\r\n", 10, ""},
        reader_case{"-1\r\n", -1, ""}, reader_case{"-$A\r\n", -10, ""},
        reader_case{"-0\r\n", 0, ""}, reader_case{"32767\r\n", 32767, ""},
        reader_case{"-32768\r\n", -32768, ""},
        // the low 16 bits of the 32-bit value
        reader_case{"65541\r\n", 5, ""}, reader_case{"65535\r\n", -1, ""},
        reader_case{"2147483647\r\n", -1, ""}, reader_case{"-2147483647\r\n", 1, ""},
        reader_case{"$FFFFFFFF\r\n", -1, ""}, reader_case{"$8000FFFE\r\n", -2, ""},
        reader_case{"-$FFFFFFFF\r\n", 1, ""}, reader_case{"$0000000000000010003\r\n", 3, ""},
        // not a number: 106, level 0, nothing more read
        reader_case{"7x\r\nc\r\n", 0, "", 106}, reader_case{"x\r\n", 0, "", 106},
        reader_case{"-\r\n", 0, "", 106}, reader_case{"$\r\n", 0, "", 106},
        reader_case{"+$\r\n", 0, "", 106}, reader_case{"+-5\r\n", 0, "", 106},
        reader_case{"$-5\r\n", 0, "", 106}, reader_case{"$G\r\n", 0, "", 106},
        reader_case{"1.5\r\n", 0, "", 106}, reader_case{"2147483648\r\n", 0, "", 106},
        reader_case{"-2147483648\r\n", 0, "", 106}, reader_case{"$100000000\r\n", 0, "", 106},
        // only the first 32 bytes of the token count
        reader_case{repeat('0', 32) + "garbage\r\nc\r\n", 0, "c"},
        reader_case{repeat('0', 31) + "7" + "9999\r\nc\r\n", 7, "c"},
        reader_case{repeat('0', 31) + "x" + "\r\n", 0, "", 106},
        // empty lines before the level: the comment is the line after the token's line
        reader_case{"\r\n\r\n   \r\n42\r\nthe comment\r\n", 42, "the comment"},
        // LF alone ends no line: a comment on an LF-ended line is lost with the level line
        reader_case{"5\ntext\n", 5, "", 0, true},
        reader_case{"5 \n text\r\nnext\r\n", 5, "next", 0, true}, reader_case{"5\n", 5, ""},
        reader_case{"5\n\nthird line\n", 5, ""}, reader_case{"x\ntext\n", 0, "", 106},
        reader_case{"5\r\nline\nstill the comment\r\n", 5, "line\nstill the comment"},
        // the LF belongs to the CR only when it directly follows it
        reader_case{"5\r\r\nnext\r\n", 5, ""}, reader_case{"5\n\r\ncomment\r\n", 5, "comment"},
        // comments are bytes, at most 255, the rest of an over-long line skipped
        reader_case{"5\r\n" + repeat('c', 300) + "\r\n", 5, repeat('c', 255)},
        reader_case{"5\r\n" + repeat('c', 255) + "\r\n", 5, repeat('c', 255)},
        reader_case{std::string("5\r\n\x80\xFF\xDB\x00 \t|\r\n", 12), 5,
                    std::string("\x80\xFF\xDB\x00 \t|", 7)},
        reader_case{"5\r\nno line end", 5, "no line end"},
        // byte 26 ends the data wherever it stands
        reader_case{"5\r\nab\x1A"
                    "cd\r\n",
                    5, "ab"},
        reader_case{"5\x1A\r\ncomment\r\n", 5, ""},
        reader_case{"\x1A"
                    "7\r\ncomment\r\n",
                    0, ""},
        reader_case{"  \r\n\x1A"
                    "x\r\n",
                    0, ""},
        reader_case{"7\x1A"
                    "x\r\n",
                    7, ""}));

TEST(parse_access_record, a_failed_read_gives_the_operating_system_number) {
  chunked_source during_level("12", 1, EIO);
  EXPECT_EQ(parse_access_record(during_level).error, 162);
  chunked_source during_comment("7\r\npart of a comm", 4, EIO);
  const record_read_result result = parse_access_record(during_comment);
  EXPECT_EQ(result.error, 162);
  EXPECT_EQ(result.record, access_record{});
}

TEST(parse_access_record, the_first_failure_wins) {
  // the bad level is met before the read fails
  chunked_source bad_then_failing("7x\r\ncomment", 64, EIO);
  EXPECT_EQ(parse_access_record(bad_then_failing).error, 106);
  // the read fails in the middle of a token that would have been bad
  chunked_source failing_in_token("12", 64, EACCES);
  EXPECT_EQ(parse_access_record(failing_in_token).error, 5);
}

TEST(parse_access_record, streams_huge_tokens_blanks_and_comment_lines) {
  constexpr std::size_t huge = 8 << 20;
  generated_source long_token("", '9', huge, "\r\ncomment\r\n");
  EXPECT_EQ(parse_access_record(long_token).error, 106);
  generated_source zeros("", '0', huge, "1\r\ncomment\r\n");
  const record_read_result leading_zeros = parse_access_record(zeros);
  EXPECT_EQ(leading_zeros.error, 0);
  EXPECT_EQ(leading_zeros.record, (access_record{0, "comment"}));
  generated_source blanks("", ' ', huge, "-4 tail\r\ncomment\r\n");
  EXPECT_EQ(parse_access_record(blanks).record, (access_record{-4, "comment"}));
  generated_source long_line("3\r\n", 'c', huge, "\r\nnever read\r\n");
  EXPECT_EQ(parse_access_record(long_line).record, (access_record{3, repeat('c', 255)}));
}

struct format_case {
  std::int16_t level;
  std::string comment;
  std::string bytes;
};

void PrintTo(const format_case& c, std::ostream* os) {
  *os << c.level << " " << hex_bytes(c.comment);
}

class format_cases : public ::testing::TestWithParam<format_case> {};

TEST_P(format_cases, writes_the_exact_bytes) {
  const format_case& c = GetParam();
  EXPECT_EQ(hex_bytes(format_access_record(c.level, c.comment)), hex_bytes(c.bytes));
}

INSTANTIATE_TEST_SUITE_P(
    records, format_cases,
    ::testing::Values(format_case{10, "", "\x31\x30\x0D\x0A\x0D\x0A"},
                      format_case{-3, "abcde", "-3\r\nabcde\r\n"}, format_case{0, "", "0\r\n\r\n"},
                      format_case{-32768, "x", "-32768\r\nx\r\n"},
                      format_case{32767, std::string("\xB0\x00\x1A\r", 4),
                                  std::string("32767\r\n\xB0\x00\x1A\r\r\n", 13)},
                      format_case{1, std::string(300, 'c'),
                                  "1\r\n" + std::string(255, 'c') + "\r\n"}));

}  // namespace
}  // namespace quintavo
