// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/list.h"

#include <unistd.h>

#include <algorithm>
#include <utility>

#include "cli/messages.h"
#include "cli/run_directory.h"
#include "platform/case_index.h"
#include "platform/environment.h"
#include "platform/io_error.h"
#include "platform/terminal_width.h"
#include "records/access_record.h"
#include "records/program_files.h"
#include "records/record_row.h"
#include "text/glyphs.h"
#include "text/locale_text.h"

namespace quintavo {

namespace {

// One shown unit (a glyph or an escape) per byte, each one column wide, or four for "\xNN".
struct shown_text {
  std::string text;
  std::size_t columns = 0;
};

shown_text show(std::string_view bytes, const text_style& style) {
  shown_text out;
  out.text = cp437_as_output(bytes, style.utf8);
  out.columns = style.utf8 ? bytes.size() : out.text.size();
  return out;
}

// The bytes' shown form appended to `line`; their columns.
std::size_t append_shown(std::string& line, std::string_view bytes, const text_style& style) {
  if (!style.utf8) {
    const std::string text = cp437_as_output(bytes, false);
    line += text;
    return text.size();
  }
  append_glyphs_as_utf8(line, bytes);
  return bytes.size();
}

// The bytes' shown form cut to at most `columns`, with the mark at the end when cut.
shown_text show_cut(std::string_view bytes, std::size_t columns, const text_style& style) {
  shown_text whole = show(bytes, style);
  if (whole.columns <= columns) return whole;
  const std::string_view mark = style.utf8 ? "\u2026" : "...";
  const std::size_t mark_columns = style.utf8 ? 1 : 3;
  shown_text out;
  for (char c : bytes) {
    const shown_text unit = show(std::string_view(&c, 1), style);
    if (out.columns + unit.columns + mark_columns > columns) break;
    out.text += unit.text;
    out.columns += unit.columns;
  }
  out.text += mark;
  out.columns += mark_columns;
  return out;
}

void pad_to(std::string& line, std::size_t& used, std::size_t column) {
  if (used < column) {
    line.append(column - used, ' ');
    used = column;
  }
}

// Column starts: program, level (right-aligned in six), record, status (nine wide), comment.
struct column_starts {
  std::size_t level_end;
  std::size_t record;
  std::size_t status;
  std::size_t comment;
};
constexpr column_starts starts_of(const text_columns& columns) {
  const std::size_t level_end = columns.program + 2 + 6;
  const std::size_t status = level_end + 2 + columns.record + 2;
  return {level_end, level_end + 2, status, status + 9 + 2};
}
constexpr std::size_t least_comment = 8;

std::string paint(std::string_view text, std::string_view sgr, const text_style& style) {
  if (!style.colour || text.empty()) return std::string(text);
  return "\x1b[" + std::string(sgr) + "m" + std::string(text) + "\x1b[0m";
}

std::string_view status_colour(const record_row& row) {
  if (row.problem()) return "1;31";
  switch (row.state()) {
    case record_state::ok: return "32";
    case record_state::absent: return "33";
    case record_state::invalid:
    case record_state::failed: break;
  }
  return "1;31";
}

// Rows are written in batches of about this many bytes where no one watches them appear.
constexpr std::size_t batch_bytes = std::size_t{1} << 16;

struct list_writer {
  list_format format;
  text_style style;
  std::FILE* out;
  text_columns columns;
  bool batched = false;  // not a terminal: rows wait in `line` for a batch
  bool started = false;
  std::size_t rows = 0;
  std::string line = {};  // the rows not yet written, its memory kept from row to row

  void begin() {
    if (started) return;
    started = true;
    switch (format) {
      case list_format::text: put(text_header(style, columns)); break;
      case list_format::csv: put(csv_header()); break;
      case list_format::json: put("["); break;
    }
  }
  void row(const record_row& r) {
    begin();
    switch (format) {
      case list_format::text: append_text_row(line, r, style, columns); break;
      case list_format::csv: append_csv_row(line, r); break;
      case list_format::json:
        line += json_before_element(rows);
        append_json_row(line, r);
        break;
    }
    ++rows;
    if (!batched || line.size() >= batch_bytes) write_rows();
  }
  void end() {
    begin();
    write_rows();
    if (format == list_format::json) put(json_array_end(rows));
  }
  // What waits of the rows, written.
  void write_rows() {
    put(line);
    line.clear();
  }
  void put(std::string_view text) const {
    if (!text.empty()) (void)write_output(out, text);
  }
};

// The name columns sized before the list: every program's name is measured, and a record is
// read only for a program wider than every record shown so far (a record's name is as wide as
// its program's), so a usual directory costs its names alone. What this cannot read the list
// meets and reports itself.
text_columns measure_columns(const held_program_files& programs, const text_style& style) {
  text_columns columns;
  std::size_t widest_record = 0;
  programs.meet_each([&](const std::string& name) {
    const std::size_t width = shown_columns(name, style);
    columns.program = std::max(columns.program, width);
    if (width <= widest_record) return;
    if (const record_row row = read_record_row(name, row_findings::of_the_read); row.record)
      widest_record = std::max(widest_record, shown_columns(*row.record, style));
  });
  columns.record = std::max(columns.record, widest_record);
  return columns;
}

// A terminal's width (COLUMNS over what the terminal says), or 0 for no terminal: a pipe or a
// file gets every comment whole.
std::size_t width_of(std::FILE* out) {
  const std::optional<std::size_t> columns = terminal_columns(::fileno(out));
  if (!columns) return 0;
  const std::string named = lookup_environment("COLUMNS");
  if (!named.empty() && named.size() < 5 &&
      named.find_first_not_of("0123456789") == std::string::npos && std::stoul(named) > 0)
    return std::stoul(named);
  return *columns > 0 ? *columns : text_width;
}

bool colour_wanted(std::FILE* out) {
  if (!lookup_environment("NO_COLOR").empty()) return false;
  if (lookup_environment("TERM") == "dumb") return false;
  return ::isatty(::fileno(out)) == 1;
}

}  // namespace

std::string cp437_as_output(std::string_view bytes, bool utf8) {
  return utf8 ? glyphs_as_utf8(bytes) : cp437_as_locale_text(bytes);
}

std::string_view json_before_element(std::size_t index) { return index == 0 ? "\n  " : ",\n  "; }
std::string_view json_array_end(std::size_t count) { return count == 0 ? "]\n" : "\n]\n"; }

std::size_t shown_columns(std::string_view bytes, const text_style& style) {
  return style.utf8 ? bytes.size() : cp437_as_output(bytes, false).size();
}

std::string text_header(const text_style& style, const text_columns& columns) {
  const column_starts at = starts_of(columns);
  std::string line = "PROGRAM";
  std::size_t used = line.size();
  pad_to(line, used, at.level_end - 5);
  line += "LEVEL";
  used += 5;
  pad_to(line, used, at.record);
  line += "RECORD";
  used += 6;
  pad_to(line, used, at.status);
  line += "STATUS";
  used += 6;
  pad_to(line, used, at.comment);
  line += "COMMENT";
  return paint(line, "1", style) + "\n";
}

void append_text_row(std::string& line, const record_row& row, const text_style& style,
                     const text_columns& columns) {
  const column_starts at = starts_of(columns);
  std::size_t used = append_shown(line, row.program, style);
  const std::string level = row.level ? std::to_string(*row.level) : "";
  pad_to(line, used, std::max(at.level_end - level.size(), used + 2));
  line += level;
  used += level.size();
  pad_to(line, used, std::max(at.record, used + 2));
  if (row.record) used += append_shown(line, *row.record, style);
  pad_to(line, used, std::max(at.status, used + 2));
  const std::string status = row.status();
  line += paint(status, status_colour(row), style);
  used += status.size();
  if (row.comment && !row.comment->empty()) {
    pad_to(line, used, std::max(at.comment, used + 2));
    if (style.width == 0) {
      (void)append_shown(line, *row.comment, style);
    } else {
      const std::size_t room =
          used + least_comment > style.width ? least_comment : style.width - used;
      line += show_cut(*row.comment, room, style).text;
    }
  }
  line += '\n';
}

mode_outcome run_list(const std::string& run_directory, list_format format,
                      const named_programs& only, std::FILE* out) {
  list_writer writer{format,
                     text_style{locale_is_utf8(), colour_wanted(out), width_of(out)},
                     out,
                     {},
                     ::isatty(::fileno(out)) != 1};
  unmatched_programs unmatched(only);
  int first_failure = 0;
  bool any_invalid = false;
  try {
    enter_run_directory(run_directory);
    // A report of the directory as its one pass read it: a record made after it is as unseen
    // as a program made after it.
    const walk_index_scope index(walk_index_scope::view::as_of_pass);
    const auto meet = [&](const std::string& name) {
      const record_row row = read_record_row(name);
      if (row.error != 0 && first_failure == 0) first_failure = row.error;
      if (row.state() == record_state::invalid) any_invalid = true;
      unmatched.met(name);
      writer.row(row);
    };
    // One pass held rather than the walk's three: the passes over a directory of thousands
    // cost more than its names' memory (a few bytes a program), and the text list's columns
    // need every name before the first row.
    const held_program_files programs(only.masks);
    if (format == list_format::text) writer.columns = measure_columns(programs, writer.style);
    programs.meet_each(meet);
    programs.throw_if_failed(run_directory);
  } catch (const io_error& e) {
    // The list is cut short: what was met stays, without the end of a whole list.
    writer.write_rows();
    return run_directory_failure(e);
  }
  if (writer.rows == 0 && !only.masks.empty()) return unmatched.outcome(run_directory);
  writer.end();
  if (!unmatched.empty()) return unmatched.outcome(run_directory);
  if (first_failure != 0) return failed_with(first_failure);
  return {.end = any_invalid ? mode_end::invalid_levels : mode_end::done};
}

}  // namespace quintavo
