// SPDX-License-Identifier: GPL-3.0-or-later
#include "records/stored_record.h"

#include "platform/io_error.h"
#include "platform/record_file.h"
#include "records/record_reader.h"

namespace quintavo {

const std::string& record_read::file_name() const {
  if (const auto* absent = std::get_if<record_absent>(&value_)) return absent->file_name;
  if (const auto* stored = record()) return stored->fingerprint.file_name;
  // The other two alternatives are ruled out by now, so failure() is not null.
  return failure()->file_name;
}

const record_fingerprint& record_read::fingerprint() const {
  // Static because a reference is returned. Its exists is false, so holds() fails for any
  // contents.
  static const record_fingerprint none;
  if (const auto* stored = record()) return stored->fingerprint;
  if (const auto* failed = failure()) return failed->fingerprint;
  return none;
}

void throw_read_failure(const record_read_failure& failed) {
  throw io_error(failed.number, failed.place);
}

namespace {

// A whole record ends its last line, in CR LF as saved or in LF as the odd files that the
// reader still loads (a trailing byte 26 of DOS tools aside); one that stops anywhere else was
// cut short. Past the bound the end is never read.
bool ends_cut_short(std::string_view bytes, bool beyond_bound) {
  if (beyond_bound) return false;
  while (!bytes.empty() && bytes.back() == '\x1a') bytes.remove_suffix(1);
  return bytes.empty() || bytes.back() != '\n';
}

record_read read_opened(record_file_reader::opening& opened,
                        fingerprint_bytes bytes = fingerprint_bytes::kept) {
  if (!opened.file) {
    if (opened.error == 0) return record_read(record_absent{std::move(opened.name)});
    return record_read(record_read_failure{record_read_failure::stage::opening,
                                           opened.error,
                                           std::move(opened.place),
                                           std::move(opened.name),
                                           {},
                                           opened.kind});
  }
  record_file_reader& file = *opened.file;
  record_read_result result = parse_access_record(file);
  // The fingerprint's bytes are what the reader holds once read on to its bound: the bytes
  // before a failed read count too.
  file.read_to_end();
  record_fingerprint print{
      true, file.name(),
      bytes == fingerprint_bytes::kept ? std::string(file.bytes_read()) : std::string(),
      file.identity(), file.error()};
  const std::optional<bool> hidden = file.hidden();
  const bool cut_short = ends_cut_short(file.bytes_read(), file.beyond_bound());
  const int close_error = file.close();
  if (result.error != 0 || close_error != 0) {
    const bool closing = result.error == 0;
    return record_read(record_read_failure{
        record_read_failure::stage::reading,
        closing ? dos_error_from_errno(close_error) : result.error,
        (closing ? "closing " : "reading ") + file.name(), file.name(), std::move(print)});
  }
  return record_read(stored_record{std::move(result.record), result.comment_lost,
                                   file.beyond_bound(), hidden, cut_short, std::move(print),
                                   file.case_twins()});
}

}  // namespace

record_read read_record(std::string_view record_name, fingerprint_bytes bytes) {
  record_file_reader::opening opened = record_file_reader::open(record_name);
  return read_opened(opened, bytes);
}

read_to_replace read_record_to_replace(std::string_view record_name) {
  record_file_reader::opening opened = record_file_reader::open(record_name);
  record_target target{opened.name, opened.status, std::move(opened.through), {}};
  if (opened.file) target.read = opened.file->identity();
  record_read read = read_opened(opened);
  target.absent = read.absent();
  return {std::move(read), std::move(target)};
}

std::optional<record_read> read_record_if_free(std::string_view record_name) {
  record_file_reader::opening opened = record_file_reader::open(record_name, lock_wait::none);
  if (opened.busy) return std::nullopt;
  return read_opened(opened);
}

}  // namespace quintavo
