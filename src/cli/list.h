// SPDX-License-Identifier: GPL-3.0-or-later
// The audit: every program file of the run directory with its record, in the walk's order,
// as aligned text, CSV or JSON. Reads only.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "cli/messages.h"
#include "records/record_row.h"

namespace quintavo {

enum class list_format { text, csv, json };

// One CSV line (LF-ended), fields quoted when they hold a comma, a quote or a line end.
std::string csv_header();
std::string csv_row(const record_row& row);
void append_csv_row(std::string& line, const record_row& row);

// One JSON object on one line, without a separator, appended to `object`.
void append_json_row(std::string& object, const record_row& row);
// `utf8` as a JSON string, as the JSON library writes it: UTF-8 passed through; a quote, a
// backslash and a control character escaped as JSON's own short forms, else as \u00XX.
void append_json_string(std::string& out, std::string_view utf8);
// The JSON output is one array, one element a line: what comes before element `index` (from 0;
// the first after the "[" the array opens with), and what closes an array of `count` elements.
std::string_view json_before_element(std::size_t index);
std::string_view json_array_end(std::size_t count);

// How the text format shows itself.
inline constexpr std::size_t text_width = 80;
struct text_style {
  bool utf8 = true;     // glyphs; otherwise the report line's \xNN escapes
  bool colour = false;  // SGR colours for the status and the header
  // The columns a comment is cut to fit in; 0: never cut (output that is not a terminal, read
  // by programs such as grep).
  std::size_t width = text_width;
};
// Bytes as the text format shows them: their glyphs in the locale, \xNN escapes for the rest.
std::string cp437_as_output(std::string_view bytes, bool utf8);
// The widths of the name columns: the longest program and record shown, at least an 8.3 name's.
struct text_columns {
  std::size_t program = 12;
  std::size_t record = 12;
};
// Columns as the text format shows the bytes: one a glyph, four a "\xNN" escape.
std::size_t shown_columns(std::string_view bytes, const text_style& style);
std::string text_header(const text_style& style, const text_columns& columns = {});
// One aligned line, appended to `line`; a comment too long for the style's width is cut with a
// mark, and a name wider than its column pushes the rest of the line on.
void append_text_row(std::string& line, const record_row& row, const text_style& style,
                     const text_columns& columns = {});

// The whole list of the run directory, limited to the programs named (all when none is).
// Status 0; or the first failed record's number, 1 when the only failures are invalid levels;
// 2 when a name matches no program file (one line for each; nothing on `out` when none
// matches). The run directory's number when it cannot be entered, and that of a failed read of
// it, ending the list where it failed.
mode_outcome run_list(const std::string& run_directory, list_format format,
                      const named_programs& only, std::FILE* out);

}  // namespace quintavo
