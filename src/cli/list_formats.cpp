// SPDX-License-Identifier: GPL-3.0-or-later
// The list's rows as CSV and as JSON, written into a line that the caller keeps.
#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "cli/list.h"
#include "text/glyphs.h"

namespace quintavo {

namespace {

// The bytes' glyphs appended as one CSV field: quoted when they hold a comma, a quote or a
// line end. Written in place and quoted afterwards, as few fields need it.
void append_csv_glyphs(std::string& line, std::string_view bytes) {
  const std::size_t start = line.size();
  append_glyphs_as_utf8(line, bytes);
  if (std::none_of(line.begin() + static_cast<std::ptrdiff_t>(start), line.end(),
                   [](char c) { return c == ',' || c == '"' || c == '\r' || c == '\n'; }))
    return;
  // Quoted in place, from the end: each quote doubled, the field between two more.
  const auto quotes = static_cast<std::size_t>(
      std::count(line.begin() + static_cast<std::ptrdiff_t>(start), line.end(), '"'));
  std::size_t from = line.size();
  line.resize(line.size() + quotes + 2);
  std::size_t to = line.size();
  line[--to] = '"';
  while (from > start) {
    const char c = line[--from];
    line[--to] = c;
    if (c == '"') line[--to] = '"';
  }
  line[--to] = '"';
}

}  // namespace

std::string csv_header() { return "program,level,comment,record,status\n"; }

std::string csv_row(const record_row& row) {
  std::string line;
  append_csv_row(line, row);
  return line;
}

void append_csv_row(std::string& line, const record_row& row) {
  append_csv_glyphs(line, row.program);
  line += ',';
  if (row.level) line += std::to_string(*row.level);
  line += ',';
  if (row.comment) append_csv_glyphs(line, *row.comment);
  line += ',';
  if (row.record) append_csv_glyphs(line, *row.record);
  line += ',';
  line += row.status();
  line += '\n';
}

namespace {

bool json_escaped(char c) { return c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20; }

}  // namespace

void append_json_string(std::string& out, std::string_view utf8) {
  out += '"';
  for (;;) {
    const auto plain = static_cast<std::size_t>(
        std::find_if(utf8.begin(), utf8.end(), json_escaped) - utf8.begin());
    out.append(utf8.substr(0, plain));
    utf8.remove_prefix(plain);
    if (utf8.empty()) break;
    const char c = utf8.front();
    utf8.remove_prefix(1);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
        out += escaped;
      }
    }
  }
  out += '"';
}

namespace {

// The bytes' glyphs as a JSON string: written in place, and escaped afterwards only when
// something in them needs it.
void append_json_glyphs(std::string& out, std::string_view bytes) {
  out += '"';
  const std::size_t start = out.size();
  append_glyphs_as_utf8(out, bytes);
  if (std::none_of(out.begin() + static_cast<std::ptrdiff_t>(start), out.end(), json_escaped)) {
    out += '"';
    return;
  }
  const std::string utf8 = out.substr(start);
  out.resize(start - 1);
  append_json_string(out, utf8);
}

void append_json_text_or_null(std::string& out, const std::optional<std::string>& bytes) {
  if (bytes)
    append_json_glyphs(out, *bytes);
  else
    out += "null";
}

}  // namespace

// One object a line, its keys in this order, written directly: a row costs no tree.
void append_json_row(std::string& object, const record_row& row) {
  object += "{\"program\":";
  append_json_glyphs(object, row.program);
  object += ",\"level\":";
  object += row.level ? std::to_string(*row.level) : "null";
  object += ",\"comment\":";
  append_json_text_or_null(object, row.comment);
  object += ",\"record\":";
  append_json_text_or_null(object, row.record);
  object += ",\"status\":";
  append_json_string(object, row.status());
  object += '}';
}

}  // namespace quintavo
