#include "cli/apply_input.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "cli/messages.h"
#include "platform/dos_names.h"

namespace quintavo {

namespace {

struct csv_record {
  std::size_t line = 0;
  std::vector<std::string> fields;
  std::string problem;
};

bool blank(const csv_record& record) {
  return record.problem.empty() && record.fields.size() == 1 && record.fields[0].empty();
}

// RFC 4180 records, each with the line it starts on; a record that breaks the rules is one
// with a problem, and reading goes on at the next line (or stops, for a quote never closed).
std::vector<csv_record> csv_records(std::string_view text) {
  std::vector<csv_record> records;
  std::size_t i = 0;
  std::size_t line = 1;
  const auto at_line_end = [&] {
    return i == text.size() || text[i] == '\n' || text.substr(i, 2) == "\r\n";
  };
  const auto skip_line_end = [&] {
    if (i < text.size() && text[i] == '\r') ++i;
    if (i < text.size() && text[i] == '\n') {
      ++i;
      ++line;
    }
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
          if (text[i] == '\n') ++line;
          field += text[i++];
        }
        if (!closed) {
          record.problem = "a quoted field is never closed";
          records.push_back(std::move(record));
          return records;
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
    if (!blank(record)) records.push_back(std::move(record));
  }
  return records;
}

std::vector<change_row> csv_rows(std::string_view text) {
  const std::vector<csv_record> records = csv_records(text);
  std::vector<change_row> rows;
  if (records.empty()) {
    rows.push_back({1, "", {}, {}, "no header: the CSV --list writes starts with one"});
    return rows;
  }
  const csv_record& header = records[0];
  if (!header.problem.empty()) {
    rows.push_back({header.line, "", {}, {}, header.problem});
    return rows;
  }
  std::optional<std::size_t> program;
  std::optional<std::size_t> level;
  std::optional<std::size_t> comment;
  for (std::size_t c = 0; c < header.fields.size(); ++c) {
    const std::string name = ascii_upper(header.fields[c]);
    for (auto [column, key] : {std::pair{&program, "PROGRAM"}, std::pair{&level, "LEVEL"},
                               std::pair{&comment, "COMMENT"}}) {
      if (name != key) continue;
      if (*column) {
        rows.push_back(
            {header.line, "", {}, {}, "the header names " + visible(header.fields[c]) + " twice"});
        return rows;
      }
      *column = c;
    }
  }
  if (!program) {
    rows.push_back({header.line, "", {}, {}, "the header has no program column"});
    return rows;
  }
  for (std::size_t r = 1; r < records.size(); ++r) {
    const csv_record& record = records[r];
    change_row row;
    row.line = record.line;
    row.problem = record.problem;
    if (row.problem.empty() && record.fields.size() != header.fields.size()) {
      row.problem = "it has " + std::to_string(record.fields.size()) +
                    " fields where the header has " + std::to_string(header.fields.size());
    }
    // A broken row still names its program where it got that far.
    if (*program < record.fields.size()) row.program = record.fields[*program];
    if (row.problem.empty()) {
      if (level && !record.fields[*level].empty()) row.level = record.fields[*level];
      if (comment) row.comment = record.fields[*comment];
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

std::size_t line_at(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  return 1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + offset, '\n'));
}

// The line each element of the top-level array starts on, in text that parses as JSON.
std::vector<std::size_t> element_lines(std::string_view text) {
  std::vector<std::size_t> lines;
  std::size_t line = 1;
  int depth = 0;
  bool in_string = false;
  bool element_open = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n') ++line;
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    if (depth == 1 && c == ',') {
      element_open = false;
      continue;
    }
    if (depth == 1 && c != ']' && !element_open) {
      lines.push_back(line);
      element_open = true;
    }
    if (c == '"') in_string = true;
    if (c == '[' || c == '{') ++depth;
    if (c == ']' || c == '}') --depth;
  }
  return lines;
}

std::vector<change_row> json_rows(std::string_view text) {
  std::vector<change_row> rows;
  nlohmann::json parsed;
  try {
    parsed = nlohmann::json::parse(text);
  } catch (const nlohmann::json::parse_error& e) {
    rows.push_back({line_at(text, e.byte > 0 ? e.byte - 1 : 0),
                    "",
                    {},
                    {},
                    "the JSON does not parse: " + visible(e.what())});
    return rows;
  }
  if (!parsed.is_array()) {
    rows.push_back({1, "", {}, {}, "the JSON is not an array of objects, as --list writes it"});
    return rows;
  }
  const std::vector<std::size_t> lines = element_lines(text);
  for (std::size_t e = 0; e < parsed.size(); ++e) {
    const nlohmann::json& element = parsed[e];
    change_row row;
    row.line = e < lines.size() ? lines[e] : 1;
    if (!element.is_object()) {
      row.problem = "it is not an object";
    } else if (!element.contains("program") || !element["program"].is_string()) {
      row.problem = "it names no program";
    } else {
      row.program = element["program"].get<std::string>();
      if (const auto level = element.find("level"); level != element.end()) {
        if (level->is_number_integer()) {
          row.level = level->dump();
        } else if (level->is_string()) {
          if (!level->get<std::string>().empty()) row.level = level->get<std::string>();
        } else if (!level->is_null()) {
          row.problem = "its level " + visible(level->dump()) + " is no whole number";
        }
      }
      if (const auto comment = element.find("comment"); comment != element.end()) {
        if (comment->is_string()) {
          row.comment = comment->get<std::string>();
        } else if (!comment->is_null()) {
          row.problem = "its comment is no string";
        }
      }
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace

std::vector<change_row> read_change_rows(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first != std::string_view::npos && (text[first] == '[' || text[first] == '{'))
    return json_rows(text);
  return csv_rows(text);
}

}  // namespace quintavo
