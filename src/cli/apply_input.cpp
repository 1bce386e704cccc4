// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/apply_input.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>

#include "cli/csv_rows.h"
#include "cli/messages.h"
#include "platform/dos_names.h"

namespace quintavo {

namespace {

// Line and column (from 1) of the byte at `offset`.
std::string line_and_column(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  const std::string_view before = text.substr(0, offset);
  const std::size_t line_start =
      before.rfind('\n') == std::string_view::npos ? 0 : before.rfind('\n') + 1;
  return "line " + std::to_string(1 + std::count(before.begin(), before.end(), '\n')) +
         ", column " + std::to_string(offset - line_start + 1);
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

// Deeper than a row of --list or a line of --diff ever is, and shallow enough that no input
// can make the parser build a tower of empty arrays.
constexpr int deepest_nesting = 16;

struct nested_too_deep {
  std::size_t offset;
};

// What the parse meets besides the values: a key given twice in an object (any case) of each
// element, by element (from 0).
struct key_scan {
  int element_depth = 1;                       // the depth an element's object opens at
  std::vector<std::vector<std::string>> open;  // the keys of each object open, in upper case
  std::size_t elements = 0;
  std::vector<std::pair<std::size_t, std::string>> twice;  // element, the key as written
};

// What the parse does with each element of the top-level array once it is whole: handed on and
// dropped, so that the parse never holds more than one. None: the parse keeps the whole value.
using element_sink = std::function<void(std::size_t element, nlohmann::json& value)>;

nlohmann::json parse_scanned(std::string_view text, key_scan& scan,
                             const element_sink& elements = {}) {
  using event = nlohmann::json::parse_event_t;
  std::size_t whole = 0;
  return nlohmann::json::parse(text, [&](int depth, event e, nlohmann::json& parsed) {
    if ((e == event::object_start || e == event::array_start) && depth >= deepest_nesting)
      throw nested_too_deep{0};
    // Every element counts, objects or not, so that a key given twice names its own.
    if (depth == scan.element_depth && (e == event::array_start || e == event::value))
      ++scan.elements;
    if (e == event::object_start) {
      if (depth == scan.element_depth) ++scan.elements;
      scan.open.emplace_back();
    } else if (e == event::object_end && !scan.open.empty()) {
      scan.open.pop_back();
    } else if (e == event::key && !scan.open.empty()) {
      const std::string key = parsed.get<std::string>();
      std::vector<std::string>& keys = scan.open.back();
      if (std::find(keys.begin(), keys.end(), ascii_upper(key)) != keys.end()) {
        if (scan.elements > 0 &&
            (scan.twice.empty() || scan.twice.back().first != scan.elements - 1))
          scan.twice.emplace_back(scan.elements - 1, key);
      } else {
        keys.push_back(ascii_upper(key));
      }
    }
    // Handed on after the scan has counted it and closed its keys, so that an element that is
    // no object still counts and no element's keys stay held.
    if (elements && depth == 1 &&
        (e == event::object_end || e == event::array_end || e == event::value)) {
      elements(whole++, parsed);
      return false;
    }
    return true;
  });
}

// The JSON that does not parse, in our words, with where.
std::string parse_problem(std::string_view text, const nlohmann::json::parse_error& e) {
  const std::size_t at = e.byte > 0 ? e.byte - 1 : 0;
  if (at >= text.size()) return "the JSON ends before it is complete";
  return "the JSON does not parse at " + line_and_column(text, at) + ": unexpected " +
         (text[at] == '"' ? std::string("text") : "'" + terminal_safe(text.substr(at, 1)) + "'");
}

// The member `name` (in upper case) of an object, its key in any case.
const nlohmann::json* member(const nlohmann::json& object, std::string_view name) {
  for (const auto& [key, value] : object.items()) {
    if (ascii_upper(key) == name) return &value;
  }
  return nullptr;
}

// A line's before: null for no record, else an object of a whole level and a comment string.
std::optional<std::string> before_of(const nlohmann::json& before, change_row& row) {
  row.before = row_before{};
  if (before.is_null()) return std::nullopt;
  const nlohmann::json* level = before.is_object() ? member(before, "LEVEL") : nullptr;
  const nlohmann::json* comment = before.is_object() ? member(before, "COMMENT") : nullptr;
  if (level == nullptr || !level->is_number_integer() || comment == nullptr ||
      !comment->is_string())
    return "its before is neither null nor an object of a whole level and a comment";
  // A number past every level stays past them: get<long long> would wrap 2^64 - 3 into -3.
  const long long number = level->is_number_unsigned() && level->get<std::uint64_t>() >
                                                              std::numeric_limits<long long>::max()
                               ? std::numeric_limits<long long>::max()
                               : level->get<long long>();
  row.before = row_before{true, number, comment->get<std::string>()};
  return std::nullopt;
}

// A row of the array --list writes, or a line --diff writes (whose "after" is what it applies).
change_row row_of_object(const nlohmann::json& element, std::size_t line) {
  change_row row;
  row.line = line;
  if (!element.is_object()) {
    row.problem = "it is not an object";
    return row;
  }
  const nlohmann::json* program = member(element, "PROGRAM");
  if (const nlohmann::json* record = member(element, "RECORD"); record && record->is_string())
    row.record = record->get<std::string>();
  row.no_program = program != nullptr && program->is_null() && row.record;
  if (!row.no_program && (program == nullptr || !program->is_string())) {
    row.problem = "it names no program";
    return row;
  }
  if (!row.no_program) row.program = program->get<std::string>();
  const nlohmann::json* values = &element;
  if (const nlohmann::json* before = member(element, "BEFORE"); before != nullptr) {
    if (auto problem = before_of(*before, row)) {
      row.problem = std::move(*problem);
      return row;
    }
  }
  if (const nlohmann::json* after = member(element, "AFTER"); after != nullptr) {
    if (after->is_null()) {
      row.removes = true;
      return row;
    }
    if (!after->is_object()) {
      row.problem = "its after is no object of a level and a comment, nor null";
      return row;
    }
    values = after;
  }
  if (const nlohmann::json* level = member(*values, "LEVEL"); level != nullptr) {
    if (level->is_number_integer()) {
      row.level = level->dump();
    } else if (level->is_string()) {
      if (!level->get<std::string>().empty()) row.level = level->get<std::string>();
    } else if (!level->is_null()) {
      row.problem = "its level " + terminal_safe(level->dump()) + " is no whole number";
    }
  }
  if (const nlohmann::json* comment = member(*values, "COMMENT"); comment != nullptr) {
    if (comment->is_string()) {
      row.comment = comment->get<std::string>();
    } else if (!comment->is_null()) {
      row.problem = "its comment is no string";
    }
  }
  return row;
}

// Parses `text` whose elements open at `element_depth`; a problem of the whole as a row.
std::optional<change_row> parsed(std::string_view text, std::size_t first_line, key_scan& scan,
                                 nlohmann::json& value, const element_sink& elements = {}) {
  try {
    value = parse_scanned(text, scan, elements);
  } catch (const nlohmann::json::parse_error& e) {
    return change_row{first_line - 1 + line_at(text, e.byte > 0 ? e.byte - 1 : 0),
                      "",
                      {},
                      {},
                      parse_problem(text, e)};
  } catch (const nested_too_deep&) {
    return change_row{first_line,
                      "",
                      {},
                      {},
                      "the JSON nests deeper than " + std::to_string(deepest_nesting) +
                          " levels; --list writes two"};
  }
  return std::nullopt;
}

// The problem of an element: a key given twice, as the scan found it. Asked as each element
// ends, when the scan's last finding is the only one that can be its own.
void refuse_key_twice(change_row& row, std::size_t element, const key_scan& scan) {
  if (!scan.twice.empty() && scan.twice.back().first == element && row.problem.empty())
    row.problem = "it gives " + terminal_safe(scan.twice.back().second) + " twice";
}

void json_rows(std::string_view text, const change_row_sink& each) {
  nlohmann::json value;
  {
    // The whole checked first, each element dropped as it ends: a file that does not parse is
    // that problem alone, before any row is looked at.
    key_scan scan;
    if (auto problem = parsed(text, 1, scan, value, [](std::size_t, nlohmann::json&) {}))
      return each(std::move(*problem));
  }
  // It starts with '[': an array, whatever else it holds.
  const std::vector<std::size_t> lines = element_lines(text);
  key_scan scan;
  (void)parsed(text, 1, scan, value, [&](std::size_t element, nlohmann::json& parsed_element) {
    change_row row = row_of_object(parsed_element, element < lines.size() ? lines[element] : 1);
    refuse_key_twice(row, element, scan);
    each(std::move(row));
  });
}

// One object a line, as --diff --format=json and --dry-run write them.
void json_line_rows(std::string_view text, const change_row_sink& each) {
  std::size_t line = 1;
  for (std::size_t start = 0; start < text.size(); ++line) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view one = text.substr(start, end - start);
    start = end + 1;
    if (one.find_first_not_of(" \t\r") == std::string_view::npos) continue;
    nlohmann::json value;
    key_scan scan;
    scan.element_depth = 0;
    if (auto problem = parsed(one, line, scan, value)) {
      each(std::move(*problem));
      continue;
    }
    change_row row = row_of_object(value, line);
    refuse_key_twice(row, 0, scan);
    each(std::move(row));
  }
}

}  // namespace

void for_each_change_row(std::string_view text, const change_row_sink& each) {
  // A spreadsheet's "CSV UTF-8" and some JSON writers start with a byte-order mark.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first != std::string_view::npos && text[first] == '[') return json_rows(text, each);
  if (first != std::string_view::npos && text[first] == '{') return json_line_rows(text, each);
  csv_rows(text, each);
}

std::vector<change_row> read_change_rows(std::string_view text) {
  std::vector<change_row> rows;
  for_each_change_row(text, [&rows](change_row&& row) { rows.push_back(std::move(row)); });
  return rows;
}

}  // namespace quintavo
