// SPDX-License-Identifier: GPL-3.0-or-later
#include "records/record_reader.h"

#include <cstddef>

#include "platform/io_error.h"

namespace quintavo {

namespace {

// Parses a record from a byte stream and formats one back. Bytes pass through text_reader, which
// turns the end mark, the real end and a failed read alike into -1, so the parsing steps need no
// error checks of their own. The steps share its position and must run in order: level token, rest
// of that line, comment, rest of that line. Only after them is the error looked at, and it voids
// whatever was read.
constexpr int cr = 13;
constexpr int lf = 10;
constexpr int end_of_file_mark = 26;
constexpr std::size_t token_bytes_that_count = 32;

// The text-file view of a byte stream: byte 26 ends the data for good, and after the first
// failure every read sees the end.
class text_reader {
 public:
  explicit text_reader(byte_source& source) : source_(source) {}

  int peek() {
    if (ended_) return -1;
    const int c = source_.peek();
    // A negative byte means the end or a failed read; only the source's error tells them apart.
    if (c < 0 && source_.error() != 0) fail(dos_error_from_errno(source_.error()));
    if (c < 0 || c == end_of_file_mark) {
      // Latched, because the mark itself is never consumed.
      ended_ = true;
      return -1;
    }
    return c;
  }
  // Call only after peek has returned a byte: nothing here checks for the end.
  void advance() { source_.advance(); }

  void fail(int number) {
    if (error_ == 0) error_ = number;
    ended_ = true;
  }
  int error() const { return error_; }

 private:
  byte_source& source_;
  bool ended_ = false;
  int error_ = 0;
};

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// A signed 32-bit number: optional sign, then decimal digits or '$' and hex digits.
bool parse_number(std::string_view token, std::uint32_t& value) {
  bool negative = false;
  if (!token.empty() && (token.front() == '+' || token.front() == '-')) {
    negative = token.front() == '-';
    token.remove_prefix(1);
  }
  std::uint32_t magnitude = 0;
  if (!token.empty() && token.front() == '$') {
    token.remove_prefix(1);
    if (token.empty()) return false;
    for (char c : token) {
      const int digit = hex_digit(c);
      // Checked before the shift, so that no digit is pushed out at the top: $FFFFFFFF passes, and
      // one more digit fails.
      if (digit < 0 || magnitude > 0x0FFFFFFFu) return false;
      magnitude = magnitude << 4 | static_cast<std::uint32_t>(digit);
    }
  } else {
    if (token.empty()) return false;
    for (char c : token) {
      if (c < '0' || c > '9') return false;
      const std::uint64_t next =
          std::uint64_t{magnitude} * 10 + static_cast<std::uint32_t>(c - '0');
      // The sum is made in 64 bits so that it cannot wrap before this test: 2147483647 passes,
      // 2147483648 fails.
      if (next > 2147483647u) return false;
      magnitude = static_cast<std::uint32_t>(next);
    }
  }
  // Unsigned negation wraps to two's complement: -1 becomes 0xFFFFFFFF.
  value = negative ? 0u - magnitude : magnitude;
  return true;
}

std::int16_t read_level(text_reader& in) {
  int c = 0;
  while ((c = in.peek()) >= 0 && c <= 32) in.advance();
  // Blanks include CR and LF, so the level may stand on a later line; data with no token at all is
  // level 0 and no error.
  if (c < 0) return 0;
  char token[token_bytes_that_count];
  std::size_t length = 0;
  while ((c = in.peek()) > 32) {
    // Bytes past the array are consumed but not stored, so the next step starts after the whole
    // token.
    if (length < token_bytes_that_count) token[length++] = static_cast<char>(c);
    in.advance();
  }
  std::uint32_t value = 0;
  if (!parse_number(std::string_view(token, length), value)) {
    in.fail(dos_error::invalid_numeric_format);
    return 0;
  }
  // Only the low 16 bits count: 65541 reads as level 5.
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(value & 0xFFFFu));
}

// Returns whether the line held an LF with text after it, as an LF-ended comment line would.
bool skip_line(text_reader& in) {
  // Only text between the first LF and the second counts: "5", LF, "note", CR gives true, while
  // two LFs directly after the 5 give false whatever follows.
  enum { before_lf, after_lf, past } seen = before_lf;
  bool text_after_lf = false;
  int c = 0;
  while ((c = in.peek()) >= 0) {
    in.advance();
    if (c == cr) {
      if (in.peek() == lf) in.advance();
      break;
    }
    if (c == lf) {
      seen = seen == before_lf ? after_lf : past;
    } else if (seen == after_lf) {
      text_after_lf = true;
    }
  }
  return text_after_lf;
}

std::string read_comment(text_reader& in) {
  std::string comment;
  int c = 0;
  // The size is tested before peeking, so a full comment takes no further byte. An LF is kept as
  // part of the comment; the CR is left for skip_line.
  while (comment.size() < comment_capacity && (c = in.peek()) >= 0 && c != cr) {
    comment += static_cast<char>(c);
    in.advance();
  }
  return comment;
}

}  // namespace

record_read_result parse_access_record(byte_source& source) {
  text_reader in(source);
  record_read_result result;
  result.record.level = read_level(in);
  result.comment_lost = skip_line(in);
  if (in.error() == 0) {
    result.record.comment = read_comment(in);
    (void)skip_line(in);
  }
  if (in.error() != 0) {
    result.record = {};
    result.error = in.error();
    result.comment_lost = false;
  }
  return result;
}

record_read_result parse_access_record(std::string_view bytes) {
  memory_byte_source source(bytes);
  return parse_access_record(source);
}

std::string format_access_record(std::int16_t level, std::string_view comment) {
  return std::to_string(level) + "\r\n" + std::string(comment.substr(0, comment_capacity)) + "\r\n";
}

}  // namespace quintavo
