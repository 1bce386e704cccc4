// SPDX-License-Identifier: GPL-3.0-or-later
// Any bytes as a record: the reader must never crash, hang or read out of bounds, what it
// accepts must survive a save/reload round trip unchanged, and its row of the list must be
// valid JSON and valid CSV that read back to the same fields, and text without a control byte.
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/list.h"
#include "records/record_reader.h"
#include "text/glyphs.h"

namespace {

// The list's forms of one row as whole strings.
std::string text_row(const quintavo::record_row& row, const quintavo::text_style& style,
                     const quintavo::text_columns& columns = {}) {
  std::string line;
  quintavo::append_text_row(line, row, style, columns);
  return line;
}
std::string json_row(const quintavo::record_row& row) {
  std::string object;
  quintavo::append_json_row(object, row);
  return object;
}

// One CSV record, strictly: LF-ended, quoted fields with "" inside, no bare quote or CR.
std::optional<std::vector<std::string>> parse_csv_line(std::string_view line) {
  std::vector<std::string> fields;
  std::size_t i = 0;
  for (;;) {
    std::string field;
    if (i < line.size() && line[i] == '"') {
      for (++i;; ++i) {
        if (i >= line.size()) return std::nullopt;
        if (line[i] == '"') {
          if (i + 1 < line.size() && line[i + 1] == '"') {
            field += '"';
            ++i;
            continue;
          }
          ++i;
          break;
        }
        field += line[i];
      }
    } else {
      for (; i < line.size() && line[i] != ',' && line[i] != '\n'; ++i) {
        if (line[i] == '"' || line[i] == '\r') return std::nullopt;
        field += line[i];
      }
    }
    fields.push_back(std::move(field));
    if (i >= line.size()) return std::nullopt;
    if (line[i] == '\n') return i + 1 == line.size() ? std::optional(fields) : std::nullopt;
    if (line[i] != ',') return std::nullopt;
    ++i;
  }
}

// No byte below 32 but the final LF, no DEL, no C1 control in UTF-8.
bool free_of_controls(std::string_view text) {
  if (text.empty() || text.back() != '\n') return false;
  text.remove_suffix(1);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x20 || b == 0x7F) return false;
    if (b == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0)
      return false;
  }
  return true;
}

void check_row(const quintavo::record_row& row) {
  const std::string program = quintavo::glyphs_as_utf8(row.program);
  const std::string comment = row.comment ? quintavo::glyphs_as_utf8(*row.comment) : "";
  const std::string record = row.record ? quintavo::glyphs_as_utf8(*row.record) : "";
  const std::string level = row.level ? std::to_string(*row.level) : "";
  const std::string status = row.status();

  const auto csv = parse_csv_line(quintavo::csv_row(row));
  if (!csv || *csv != std::vector<std::string>{program, level, comment, record, status})
    std::abort();

  const nlohmann::json json = nlohmann::json::parse(json_row(row));  // throws on invalid JSON
  if (json.size() != 5 || json.at("program") != program || json.at("status") != status)
    std::abort();
  if (row.level ? json.at("level") != *row.level : !json.at("level").is_null()) std::abort();
  if (row.comment ? json.at("comment") != comment : !json.at("comment").is_null()) std::abort();
  if (row.record ? json.at("record") != record : !json.at("record").is_null()) std::abort();

  for (bool utf8 : {true, false}) {
    const std::string text = text_row(row, {utf8, false});
    if (!free_of_controls(text)) std::abort();
    if (!utf8) {  // outside UTF-8 every byte above 127 is escaped
      for (char c : text)
        if (static_cast<unsigned char>(c) > 127) std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto result = quintavo::parse_access_record(bytes);
  if (result.error != 0) {
    if (result.error != 106) std::abort();  // memory holds no other failure
    check_row({"BAD.BAT", {}, {}, {}, result.error});
    return 0;
  }
  if (result.record.comment.size() > 255) std::abort();
  const auto again = quintavo::parse_access_record(
      quintavo::format_access_record(result.record.level, result.record.comment));
  // A loaded comment holds no CR and no byte 26, so what is saved reads back the same.
  if (again.error != 0 || !(again.record == result.record)) std::abort();

  // The comment's bytes stand for a hostile file name too (a name holds no '/' and no NUL,
  // but the list must not rely on it).
  const std::string& c = result.record.comment;
  check_row({c + ".EXE", result.record.level, c, c + ".QTV", 0});
  return 0;
}
