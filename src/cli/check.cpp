// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/check.h"

#include <unistd.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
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

// Findings are written in batches of about this many bytes where no one watches them appear.
constexpr std::size_t batch_bytes = std::size_t{1} << 16;

class check_writer {
 public:
  check_writer(list_format format, std::FILE* out, check_notes notes)
      : json_(format == list_format::json),
        utf8_(locale_is_utf8()),
        notes_(notes == check_notes::printed),
        batched_(::isatty(::fileno(out)) != 1),
        out_(out) {}

  void write(const check_finding& f) {
    const bool problem = kind_of(f.kind).problem;
    if (problem) ++problems_;
    if (!problem && !notes_) return;
    if (json_) {
      if (written_ == 0) text_ += '[';
      text_ += json_before_element(written_);
      append_json(f);
    } else {
      append_text(f);
    }
    ++written_;
    if (!batched_ || text_.size() >= batch_bytes) flush();
  }

  void end() {
    if (json_) {
      if (written_ == 0) text_ += '[';
      text_ += json_array_end(written_);
    }
    flush();
  }

  std::size_t problems() const noexcept { return problems_; }

 private:
  void append_words(const check_finding& f, bool as_json, std::string& text) const {
    text += f.before;
    for (std::size_t i = 0; i < f.names.size(); ++i) {
      if (i > 0) text += ", ";
      if (as_json)
        append_glyphs_as_utf8(text, f.names[i]);
      else
        text += cp437_as_output(f.names[i], utf8_);
    }
    text += f.after;
  }

  void append_text(const check_finding& f) {
    if (f.program)
      text_ += cp437_as_output(*f.program, utf8_);
    else
      text_ += '-';
    text_ += ": ";
    text_ += cp437_as_output(f.record, utf8_);
    text_ += ": ";
    if (!kind_of(f.kind).problem) text_ += "note: ";
    append_words(f, false, text_);
    text_ += '\n';
  }

  // One object, as the JSON library writes it compactly, its keys in this order.
  void append_json(const check_finding& f) {
    text_ += "{\"program\":";
    if (f.program)
      append_json_string(text_, glyphs_as_utf8(*f.program));
    else
      text_ += "null";
    text_ += ",\"record\":";
    append_json_string(text_, glyphs_as_utf8(f.record));
    text_ += ",\"finding\":";
    append_json_string(text_, kind_of(f.kind).key);
    text_ += kind_of(f.kind).problem ? ",\"problem\":true" : ",\"problem\":false";
    text_ += ",\"message\":";
    std::string message;
    append_words(f, true, message);
    append_json_string(text_, message);
    const auto number = [this](std::string_view key, auto value) {
      text_ += ",\"";
      text_ += key;
      text_ += "\":";
      text_ += std::to_string(value);
    };
    if (f.error) number("error", *f.error);
    if (f.level) number("level", *f.level);
    if (f.characters) number("characters", *f.characters);
    if (!f.names_key.empty()) {
      text_ += ",\"";
      text_ += f.names_key;
      text_ += "\":[";
      for (std::size_t i = 0; i < f.names.size(); ++i) {
        if (i > 0) text_ += ',';
        append_json_string(text_, glyphs_as_utf8(f.names[i]));
      }
      text_ += ']';
    }
    text_ += '}';
  }

  void flush() {
    if (!text_.empty()) (void)write_output(out_, text_);
    text_.clear();
  }

  bool json_;
  bool utf8_;
  bool notes_;
  bool batched_;  // not a terminal: findings wait in text_ for a batch
  std::FILE* out_;
  std::string text_;  // what is not yet written, its memory kept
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
// spellings are kept only where it has several; a record file without a program is kept, for it
// is said.
struct record_files {
  std::vector<std::uint8_t> spellings;  // by the group's index in `programs`, up to 255
  record_groups several;                // the spellings of those counted more than once
  record_groups orphans;                // in the directory's order
};

// Every record file's name in the directory's order: from the names the walk's index holds
// already, else (an index the pass could not build) from a pass of their own.
void for_each_record_file(std::string_view run_directory,
                          const std::function<void(std::string_view)>& each) {
  if (for_each_name_in_walk_index(each)) return;
  program_search records(record_pattern, program_masks(), directory_search::names_as_stored);
  while (auto name = records.next()) each(*name);
  records.throw_if_failed(run_directory);
}

record_files read_record_files(const record_groups& programs, std::string_view run_directory) {
  record_files files;
  files.spellings.assign(programs.size(), 0);
  bool several = false;
  for_each_record_file(run_directory, [&](std::string_view name) {
    const std::span<const record_groups::handle> group = programs.group_of(name);
    if (group.empty()) {
      files.orphans.add(name);
      return;
    }
    std::uint8_t& count = files.spellings[programs.group_index(group)];
    if (count < 255) ++count;
    several = several || count > 1;
  });
  if (several) {
    for_each_record_file(run_directory, [&](std::string_view name) {
      const std::span<const record_groups::handle> group = programs.group_of(name);
      if (!group.empty() && files.spellings[programs.group_index(group)] > 1)
        files.several.add(name);
    });
  }
  files.several.index();
  files.orphans.index();
  return files;
}

// What the whole directory tells of one record checked under `program`: the spellings of its
// file that differ only in case, and the other programs it serves.
void check_groups(const std::string& program, const std::string& record_name,
                  const record_groups& programs, std::span<const record_groups::handle> sharing,
                  const record_files& files, check_writer& writer) {
  if (const auto spellings = files.several.group_of(record_name); spellings.size() > 1)
    check_case(program, find_record_file(record_name), names_of(files.several, spellings), writer);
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
    {
      // One pass, as the list reads it; its names are kept, not copied.
      held_program_files held{program_masks()};
      held.throw_if_failed(run_directory);
      for (name_blocks& part : std::move(held).take_names()) programs.adopt(std::move(part));
    }
    programs.for_each([&](record_groups::handle h) {
      const std::string name = programs.at(h);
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
  const auto check_program = [&](const std::string& program, const std::string& record_name) {
    const std::span<const record_groups::handle> group = programs.group_of(program);
    if (checked[programs.group_index(group)]) return;
    checked[programs.group_index(group)] = true;
    check_read(read_record_row(program), record_name, writer);
    check_groups(program, record_name, programs, group, files, writer);
  };
  // Each program is checked once the next is known, so that its record's lookup is under way
  // meanwhile.
  std::optional<std::pair<std::string, std::string>> waiting;
  programs.for_each([&](record_groups::handle h) {
    std::string program = programs.at(h);
    if (!only.masks.admits(program)) return;
    std::string record_name = access_record_name(program);
    prefetch_walk_lookup(record_name);
    if (waiting) check_program(waiting->first, waiting->second);
    waiting.emplace(std::move(program), std::move(record_name));
  });
  if (waiting) check_program(waiting->first, waiting->second);
  if (only.masks.empty()) check_orphans(files.orphans, writer);
  writer.end();
  if (!unmatched.empty()) return unmatched.outcome(run_directory);
  return {.end = writer.problems() != 0 ? mode_end::problems : mode_end::done};
}

}  // namespace quintavo
