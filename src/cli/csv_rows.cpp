// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/csv_rows.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/messages.h"
#include "platform/dos_names.h"

namespace quintavo {

namespace {

struct csv_record {
  std::size_t line = 0;
  std::vector<std::string> fields;
  std::string problem;
};

// An empty line, or one of empty fields alone (",,,,", as a spreadsheet writes an empty row).
bool blank(const csv_record& record) {
  return record.problem.empty() &&
         std::all_of(record.fields.begin(), record.fields.end(),
                     [](const std::string& field) { return field.empty(); });
}

// RFC 4180 records, each with the line it starts on; a record that breaks the rules is one
// with a problem, and reading goes on at the next line (or stops, for a quote never closed).
template <typename each_record>
void csv_records(std::string_view text, each_record&& each) {
  std::size_t i = 0;
  std::size_t line = 1;
  // CR LF, LF and a CR alone (an old Mac export, `tr '\n' '\r'`) each end a line.
  const auto at_line_end = [&] { return i == text.size() || text[i] == '\n' || text[i] == '\r'; };
  const auto skip_line_end = [&] {
    if (i == text.size()) return;
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    ++i;
    ++line;
  };
  while (i < text.size()) {
    csv_record record;
    record.line = line;
    for (;;) {
      std::string field;
      if (i < text.size() && text[i] == '"') {
        ++i;
        bool closed = false;
        while (i < text.size()) {
          if (text[i] == '"') {
            if (i + 1 < text.size() && text[i + 1] == '"') {
              field += '"';
              i += 2;
              continue;
            }
            ++i;
            closed = true;
            break;
          }
          if (text[i] == '\n' || (text[i] == '\r' && text.substr(i + 1, 1) != "\n")) ++line;
          field += text[i++];
        }
        if (!closed) {
          record.problem = "a quoted field is never closed";
          each(std::move(record));
          return;
        }
        if (!at_line_end() && text[i] != ',') {
          record.problem = "a quoted field goes on after its closing quote";
          while (!at_line_end()) ++i;
        }
      } else {
        while (!at_line_end() && text[i] != ',') field += text[i++];
      }
      record.fields.push_back(std::move(field));
      if (!record.problem.empty() || at_line_end()) break;
      ++i;  // the comma
    }
    skip_line_end();
    if (!blank(record)) each(std::move(record));
  }
}

std::string_view trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Of a header without a program column that names one when split at ';' or a tab: what the
// file is separated by instead of commas.
std::string separator_hint(const csv_record& header) {
  for (const auto& [separator, name] : {std::pair{';', "';'"}, std::pair{'\t', "a tab"}}) {
    for (const std::string& field : header.fields) {
      for (std::size_t start = 0; start <= field.size();) {
        std::size_t end = field.find(separator, start);
        if (end == std::string::npos) end = field.size();
        if (end < field.size() || start > 0) {
          if (ascii_upper(trimmed(std::string_view(field).substr(start, end - start))) == "PROGRAM")
            return std::string(": it is separated by ") + name +
                   ": write commas, or use --format=json";
        }
        start = end + 1;
      }
    }
  }
  return "";
}

// The columns a header names, or the problem that makes it no header.
struct csv_header {
  csv_record fields;
  std::optional<std::size_t> program;
  std::optional<std::size_t> level;
  std::optional<std::size_t> comment;
  std::string problem;
};

csv_header header_of(csv_record record) {
  csv_header header;
  header.fields = std::move(record);
  const csv_record& fields = header.fields;
  if (!fields.problem.empty()) {
    header.problem = fields.problem;
    return header;
  }
  for (std::size_t c = 0; c < fields.fields.size(); ++c) {
    const std::string name = ascii_upper(trimmed(fields.fields[c]));
    for (auto [column, key] :
         {std::pair{&header.program, "PROGRAM"}, std::pair{&header.level, "LEVEL"},
          std::pair{&header.comment, "COMMENT"}}) {
      if (name != key) continue;
      if (*column) {
        header.problem = "the header names " + terminal_safe(fields.fields[c]) + " twice";
        return header;
      }
      *column = c;
    }
  }
  if (!header.program) header.problem = "the header has no program column" + separator_hint(fields);
  return header;
}

}  // namespace

void csv_rows(std::string_view text, const change_row_sink& each) {
  std::optional<csv_header> header;
  bool done = false;
  csv_records(text, [&](csv_record&& record) {
    if (done) return;
    if (!header) {
      header = header_of(std::move(record));
      if (!header->problem.empty()) {
        each({header->fields.line, "", {}, {}, header->problem});
        done = true;
      }
      return;
    }
    const std::vector<std::string>& columns = header->fields.fields;
    // The header again, as lists split by xargs and joined each bring their own.
    if (record.problem.empty() && record.fields == columns) return;
    change_row row;
    row.line = record.line;
    row.problem = record.problem;
    if (row.problem.empty() && record.fields.size() != columns.size()) {
      row.problem = "it has " + std::to_string(record.fields.size()) +
                    " fields where the header has " + std::to_string(columns.size());
    }
    // A broken row still names its program where it got that far.
    if (*header->program < record.fields.size()) row.program = record.fields[*header->program];
    if (row.problem.empty()) {
      if (header->level && !record.fields[*header->level].empty())
        row.level = record.fields[*header->level];
      if (header->comment) row.comment = record.fields[*header->comment];
    }
    each(std::move(row));
  });
  if (!header) each({1, "", {}, {}, "no header: the CSV --list writes starts with one"});
}

}  // namespace quintavo
