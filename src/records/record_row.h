// SPDX-License-Identifier: GPL-3.0-or-later
// One row view of a record read: its state, the fields a row shows and its findings, built once
// from the read. The list, the check, the browse screen's rows and its filter, and the list in
// the user's editor all show a record through this, so they agree on every record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/record_entry.h"
#include "records/record_findings.h"
#include "records/stored_record.h"

namespace quintavo {

// Read with a level the editor accepts; read with one it would refuse; no entry of the record's
// name, even ignoring case; an entry that cannot be read.
enum class record_state : std::uint8_t { ok, invalid, absent, failed };

// What a row tells of its record without the strings: a few bytes, which a list of every
// program keeps for each.
struct record_facts {
  std::int16_t level = 0;  // as read
  std::int16_t error = 0;  // the DOS number of a failed read
  record_state state = record_state::absent;
  record_entry entry = record_entry::regular_file;  // what stood there, for a failed read
  finding_set findings;

  bool problem() const noexcept { return findings.any_problem(); }
  friend bool operator==(const record_facts&, const record_facts&) = default;
};

// A row's column: "error 005" for a failed read, "absent", else the first problem's short words
// ("invalid", "comment lost", "not hidden" ...), else "ok".
std::string status_words(const record_facts& facts);
// The words --check writes for one of the record's findings, `comment_characters` those of the
// comment read; for a case duplicate and a note, what comes before their names.
std::string finding_words(finding f, const record_facts& facts, std::size_t comment_characters);
// The first finding in --check's words; "no record" or "ok" when there is none.
std::string facts_sentence(const record_facts& facts, std::size_t comment_characters);

// One program file and its record. Names and the comment are the bytes on disk.
struct record_row {
  std::string program;                // as the editor shows it
  std::optional<std::int16_t> level;  // set when the record was read
  std::optional<std::string> comment;
  std::optional<std::string> record;  // the record file's own name
  int error = 0;                      // the number reading the record failed with, or 0
  std::string error_place = {};       // where reading it failed: "opening NAME (a pipe, ...)"
  record_entry entry = record_entry::regular_file;  // what stood there, for a failed read
  finding_set findings = {};

  record_state state() const noexcept;
  record_facts facts() const noexcept;
  bool problem() const noexcept { return findings.any_problem(); }
  // "ok", "invalid", "absent", "error NNN", "not hidden" ... (status_words).
  std::string status() const { return status_words(facts()); }
};

// How much a row is told: every finding, or those of the read alone (no spellings that differ
// only in case, which outside a walk's index costs a pass over the directory), for a caller
// that asks only whether a save can take the record.
enum class row_findings { all, of_the_read };

// The row of program file `program` from its record as read_record gave it, with every finding
// the read and the record's directory tell: the failure, the level, the size, the line ends, the
// comment, the hidden mark, spellings that differ only in case.
record_row row_of_read(const std::string& program, record_read&& read,
                       row_findings asked = row_findings::all);
// The record of the program file `program` in the current directory, read and not changed.
record_row read_record_row(const std::string& program, row_findings asked = row_findings::all);

}  // namespace quintavo
