// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/check.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "cli/check_names.h"
#include "cli/run_directory.h"
#include "platform/case_index.h"
#include "platform/directory.h"
#include "platform/dos_names.h"
#include "platform/io_error.h"
#include "platform/record_file.h"
#include "records/access_record.h"
#include "records/program_files.h"
#include "records/record_findings.h"
#include "records/record_limits.h"
#include "text/glyphs.h"

namespace quintavo {

namespace {

// What was found, with its names as bytes until the format shows them.
struct check_finding {
  check_finding(std::optional<std::string> program_name, std::string record_name,
                finding what = finding::unreadable)
      : program(std::move(program_name)), record(std::move(record_name)), kind(what) {}

  std::optional<std::string> program;  // none for a record without a program
  std::string record;
  finding kind;
  // The words: `before`, the names joined by ", ", `after`.
  std::string before;
  std::vector<std::string> names;
  std::string after;
  std::string_view names_key;  // the JSON key of the names, when there are any
  std::optional<int> error;
  std::optional<int> level;
  std::optional<std::size_t> characters;
};

class check_writer {
 public:
  check_writer(list_format format, std::FILE* out, check_notes notes)
      : json_(format == list_format::json),
        utf8_(locale_is_utf8()),
        notes_(notes == check_notes::printed),
        out_(out) {}

  void write(const check_finding& f) {
    const bool problem = kind_of(f.kind).problem;
    if (problem) ++problems_;
    if (!problem && !notes_) return;
    if (json_) {
      if (written_ == 0) put("[");
      put(json_before_element(written_));
      put(json_of(f));
    } else {
      put(text_of(f));
    }
    ++written_;
  }

  void end() {
    if (!json_) return;
    if (written_ == 0) put("[");
    put(json_array_end(written_));
  }

  std::size_t problems() const noexcept { return problems_; }

 private:
  std::string words(const check_finding& f, bool as_json) const {
    std::string text = f.before;
    for (std::size_t i = 0; i < f.names.size(); ++i) {
      if (i > 0) text += ", ";
      text += as_json ? glyphs_as_utf8(f.names[i]) : text_shown(f.names[i], utf8_);
    }
    return text + f.after;
  }

  std::string text_of(const check_finding& f) const {
    std::string line = f.program ? text_shown(*f.program, utf8_) : "-";
    line += ": " + text_shown(f.record, utf8_) + ": ";
    if (!kind_of(f.kind).problem) line += "note: ";
    return line + words(f, false) + "\n";
  }

  std::string json_of(const check_finding& f) const {
    using nlohmann::ordered_json;
    ordered_json object;
    object["program"] = f.program ? ordered_json(glyphs_as_utf8(*f.program)) : nullptr;
    object["record"] = glyphs_as_utf8(f.record);
    object["finding"] = kind_of(f.kind).key;
    object["problem"] = kind_of(f.kind).problem;
    object["message"] = words(f, true);
    if (f.error) object["error"] = *f.error;
    if (f.level) object["level"] = *f.level;
    if (f.characters) object["characters"] = *f.characters;
    if (!f.names_key.empty()) {
      ordered_json names = ordered_json::array();
      for (const std::string& name : f.names) names.push_back(glyphs_as_utf8(name));
      object[std::string(f.names_key)] = std::move(names);
    }
    return object.dump(-1, ' ', false, ordered_json::error_handler_t::strict);
  }

  void put(std::string_view text) const { (void)write_output(out_, text); }

  bool json_;
  bool utf8_;
  bool notes_;
  std::FILE* out_;
  std::size_t written_ = 0;
  std::size_t problems_ = 0;
};

// What the reader made of the record file, as the editor would meet it.
void check_read(const record_row& row, const std::string& record_name, check_writer& writer) {
  const check_finding base{row.program, row.record ? *row.record : find_record_file(record_name)};
  const record_facts facts = row.facts();
  const std::size_t characters = row.comment ? row.comment->size() : 0;
  row.findings.for_each([&](finding kind) {
    // Said with the spellings, which the directory's pass knows (check_groups).
    if (kind == finding::case_duplicate) return;
    check_finding f = base;
    f.kind = kind;
    f.before = finding_words(kind, facts, characters);
    if (facts.state == record_state::failed) f.error = row.error;
    if (kind == finding::level) f.level = *row.level;
    if (kind == finding::comment_too_long) f.characters = characters;
    writer.write(f);
  });
}

void check_case(std::optional<std::string> program, std::string record,
                const std::vector<std::string>& files, check_writer& writer) {
  if (files.size() < 2) return;
  check_finding f{std::move(program), std::move(record), finding::case_duplicate};
  f.before = case_duplicate_words;
  f.names = files;
  f.names_key = "files";
  writer.write(f);
}

std::vector<std::string> names_of(const record_groups& names,
                                  std::span<const record_groups::handle> group) {
  std::vector<std::string> spelled;
  spelled.reserve(group.size());
  for (record_groups::handle h : group) spelled.emplace_back(names.at(h));
  return spelled;
}

// The record files as far as the check needs them. A record of a program is counted, and its
// spellings are kept only where it has several, read by a second pass that a directory without
// such records never needs; a record file without a program is kept, for it is said.
struct record_files {
  std::vector<std::uint8_t> spellings;  // by the group's index in `programs`, up to 255
  record_groups several;                // the spellings of those counted more than once
  record_groups orphans;                // in the directory's order
};

record_files read_record_files(const record_groups& programs, std::string_view run_directory) {
  record_files files;
  files.spellings.assign(programs.size(), 0);
  bool several = false;
  const program_masks every;
  {
    program_search records("*.qtv", every, directory_search::names_as_stored);
    while (auto name = records.next()) {
      const std::span<const record_groups::handle> group = programs.group_of(*name);
      if (group.empty()) {
        files.orphans.add(*name);
        continue;
      }
      std::uint8_t& count = files.spellings[programs.group_index(group)];
      if (count < 255) ++count;
      several = several || count > 1;
    }
    records.throw_if_failed(run_directory);
  }
  if (several) {
    program_search records("*.qtv", every, directory_search::names_as_stored);
    while (auto name = records.next()) {
      const std::span<const record_groups::handle> group = programs.group_of(*name);
      if (!group.empty() && files.spellings[programs.group_index(group)] > 1)
        files.several.add(*name);
    }
    records.throw_if_failed(run_directory);
  }
  files.several.index();
  files.orphans.index();
  return files;
}

// What the whole directory tells of one record checked under `program`: the spellings of its
// file that differ only in case, and the other programs it serves.
void check_groups(const std::string& program, const std::string& record_name,
                  const record_groups& programs, const record_files& files, check_writer& writer) {
  if (const auto spellings = files.several.group_of(record_name); spellings.size() > 1)
    check_case(program, find_record_file(record_name), names_of(files.several, spellings), writer);
  const std::span<const record_groups::handle> sharing = programs.group_of(program);
  if (sharing.size() < 2) return;
  check_finding f{program, find_record_file(record_name), finding::shared};
  f.before = shared_words;
  f.names = names_of(programs, sharing);
  f.after = shared_words_after;
  f.names_key = "programs";
  writer.write(f);
}

// The record files no program file stands for, in the directory's order, each group of
// spellings where its first stands.
void check_orphans(const record_groups& orphans, check_writer& writer) {
  orphans.for_each([&](record_groups::handle h) {
    const std::span<const record_groups::handle> group = orphans.group_of(h);
    if (group.front() != h) return;
    const std::vector<std::string> spellings = names_of(orphans, group);
    check_case(std::nullopt, spellings.front(), spellings, writer);
    for (const std::string& spelling : spellings) {
      check_finding f{std::nullopt, spelling, finding::orphan};
      f.before = orphan_words;
      writer.write(f);
    }
  });
}

}  // namespace

mode_outcome run_check(const std::string& run_directory, list_format format,
                       const named_programs& only, std::FILE* out, check_notes notes) {
  // The records are read after the walk, through the case index its first pass builds, as the
  // pass found the directory: a report, as the list is.
  const walk_index_scope index(walk_index_scope::view::as_of_pass);
  // Every program file in the walk's order (those not named too: a record's sharers), packed:
  // the directory's size costs a few bytes a name.
  record_groups programs;
  record_files files;
  unmatched_programs unmatched(only);
  bool any_named = false;
  try {
    enter_run_directory(run_directory);
    walk_program_files(program_masks(), run_directory, [&](const std::string& name) {
      programs.add(name);
      if (!only.masks.admits(name)) return;
      unmatched.met(name);
      any_named = true;
    });
    programs.index();
    files = read_record_files(programs, run_directory);
  } catch (const io_error& e) {
    return run_directory_failure(e);
  }
  if (!any_named && !only.masks.empty()) return unmatched.outcome(run_directory);

  // A record is checked once, under the first program named that it serves.
  std::vector<bool> checked(programs.size());
  check_writer writer(format, out, notes);
  programs.for_each([&](record_groups::handle h) {
    const std::string program = programs.at(h);
    if (!only.masks.admits(program)) return;
    const std::size_t group = programs.group_index(programs.group_of(h));
    if (checked[group]) return;
    checked[group] = true;
    const std::string record_name = access_record_name(program);
    check_read(read_record_row(program), record_name, writer);
    check_groups(program, record_name, programs, files, writer);
  });
  if (only.masks.empty()) check_orphans(files.orphans, writer);
  writer.end();
  if (!unmatched.empty()) return unmatched.outcome(run_directory);
  return {.end = writer.problems() != 0 ? mode_end::problems : mode_end::done};
}

}  // namespace quintavo
