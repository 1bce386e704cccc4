// SPDX-License-Identifier: GPL-3.0-or-later
#include "records/record_row.h"

#include "platform/record_file.h"
#include "records/access_record.h"
#include "records/failure_words.h"
#include "records/record_limits.h"

namespace quintavo {

// Builds a row from a record read and puts it into words. row_of_read moves the strings out of the
// read and collects the findings; state() is worked out from the error and level each time, and
// facts() reduces the row to what the word functions take. The column text here passes over notes
// and names the first problem, whereas facts_sentence takes the first finding of either sort.
std::string status_words(const record_facts& facts) {
  switch (facts.state) {
    case record_state::failed: return failure_short(facts.error);
    case record_state::absent: return "absent";
    case record_state::invalid:
    case record_state::ok: break;
  }
  bool none = true;
  std::string_view words;
  facts.findings.for_each([&](finding f) {
    // for_each cannot be stopped early, so the flag keeps later problems from replacing the first.
    if (!none || !kind_of(f).problem) return;
    none = false;
    words = kind_of(f).short_words;
  });
  if (!none) return std::string(words);
  return facts.state == record_state::invalid ? "invalid" : "ok";
}

// The count matters only for comment_too_long; callers with no comment pass 0.
std::string finding_words(finding f, const record_facts& facts, std::size_t comment_characters) {
  switch (f) {
    case finding::not_regular: return not_regular_words(facts.entry);
    case finding::load_failed:
    case finding::unreadable: return failed_read_words(facts.error);
    case finding::level: return level_outside_words(facts.level);
    case finding::too_large: return beyond_bound_words();
    case finding::cut_short: return std::string(cut_short_words);
    case finding::comment_lost: return std::string(comment_lost_words);
    case finding::comment_too_long: return comment_too_long_words(comment_characters);
    case finding::not_hidden: return std::string(not_hidden_words);
    case finding::case_duplicate: return std::string(case_duplicate_words);
    case finding::shared: return std::string(shared_words);
    case finding::orphan: return std::string(orphan_words);
  }
  return {};
}

std::string facts_sentence(const record_facts& facts, std::size_t comment_characters) {
  // A note counts here too: an otherwise sound record that is shared gives "shared by " and not
  // "ok".
  if (const std::optional<finding> first = facts.findings.first()) {
    std::string words = finding_words(*first, facts, comment_characters);
    // The names follow in --check; a row says what it is.
    if (*first == finding::case_duplicate) words = "record files that differ only in case";
    return words;
  }
  if (facts.state == record_state::absent) return "no record";
  return facts.state == record_state::invalid ? level_outside_words(facts.level) : "ok";
}

record_state record_row::state() const noexcept {
  // The error comes first: a failed row has no level either and would otherwise pass for absent.
  if (error != 0) return record_state::failed;
  if (!level) return record_state::absent;
  return level_accepted(*level) ? record_state::ok : record_state::invalid;
}

record_facts record_row::facts() const noexcept {
  // A level of 0 here may also mean that none was read; the state tells which.
  return {level.value_or(0), static_cast<std::int16_t>(error), state(), entry, findings};
}

record_row row_of_read(const std::string& program, record_read&& read, row_findings asked) {
  record_row row;
  row.program = program;
  // A read with neither a failure nor a record leaves both the error and the level unset, which
  // state() reports as absent.
  if (const record_read_failure* failed = read.failure()) {
    row.error = failed->number;
    row.error_place = failed->place;
    row.entry = failed->entry;
    row.findings.add(failed_read_finding(failed->entry, failed->number));
  } else if (stored_record* stored = read.record()) {
    row.level = stored->record.level;
    row.comment = std::move(stored->record.comment);
    row.record = std::move(stored->fingerprint.file_name);
    // The moves above took only the comment and the file name; the level and the flags are still
    // there to read.
    if (!level_accepted(stored->record.level)) row.findings.add(finding::level);
    if (stored->beyond_bound) row.findings.add(finding::too_large);
    if (stored->cut_short) row.findings.add(finding::cut_short);
    if (stored->comment_lost) row.findings.add(finding::comment_lost);
    // The comment is in CP437, one byte a character, so its size is its length: 60 passes, 61 is a
    // finding.
    if (row.comment->size() > comment_limit) row.findings.add(finding::comment_too_long);
    if (stored->hidden == false) row.findings.add(finding::not_hidden);
    // The cheap test stands first, so of_the_read never starts the search for twins. An answer the
    // read already carries is used before asking the directory.
    if (asked == row_findings::all &&
        (stored->case_twins ? *stored->case_twins : record_file_has_case_twins(*row.record)))
      row.findings.add(finding::case_duplicate);
  }
  return row;
}

record_row read_record_row(const std::string& program, row_findings asked) {
  return row_of_read(program, read_record(access_record_name(program), fingerprint_bytes::left_out),
                     asked);
}

}  // namespace quintavo
