// SPDX-License-Identifier: GPL-3.0-or-later
// The changes --apply reads: the CSV or the JSON that --list writes, as rows with their line.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quintavo {

// What a line of --diff says the record held: a level and comment (UTF-8, the glyphs --list
// writes), or no record at all (its before null).
struct row_before {
  bool record = false;
  long long level = 0;
  std::string comment;
};

// One row, as the file holds it: text in UTF-8, the glyphs --list writes.
struct change_row {
  std::size_t line = 0;  // where the row starts, from 1
  std::string program;
  std::optional<std::string> level;    // none: the stored level stays (empty, null or missing)
  std::optional<std::string> comment;  // none: the stored comment stays (null, or no such column)
  std::string problem;                 // what makes the row unusable as it stands, or empty
  std::optional<row_before> before = {};   // a JSON line's before, where it gives one
  bool removes = false;                    // a JSON line whose after is null: the record goes
  std::optional<std::string> record = {};  // a JSON line's record: the file it names
};

// A UTF-8 byte-order mark first is skipped. JSON when the first byte that is not white space is
// '[' (an array of objects, as --list writes), JSON lines when it is '{' (one object a line, as
// --diff --format=json and --dry-run write: its "after" is what is applied, null to remove the
// record, and its "before", where given, what the record must still hold), else CSV. CSV: RFC
// 4180 with LF, CR LF or CR line ends, a header naming the columns (program, level, comment; any
// case, blanks around them ignored; others ignored), blank lines skipped. JSON: objects with the
// keys program, level (a whole number or a string of one) and comment, in any case; others
// ignored; a key given twice is a bad row. A problem of the input as a whole (no header, JSON
// that does not parse or nests too deep) is a row holding it.
std::vector<change_row> read_change_rows(std::string_view text);

// The same rows one at a time, in order, none held once handed on: a file of many rows costs the
// memory of one. A problem of the input as a whole is found before the first row is handed on.
using change_row_sink = std::function<void(change_row&&)>;
void for_each_change_row(std::string_view text, const change_row_sink& each);

}  // namespace quintavo
