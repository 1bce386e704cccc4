// SPDX-License-Identifier: GPL-3.0-or-later
#include "records/access_record.h"

#include <utility>

#include "platform/dos_names.h"
#include "platform/io_error.h"
#include "platform/record_file.h"
#include "records/record_reader.h"
#include "records/stored_record.h"

namespace quintavo {

std::string access_record_name(std::string_view program_name) {
  // A name shorter than the four characters loses all of them.
  const std::size_t kept = program_name.size() >= 4 ? program_name.size() - 4 : 0;
  // The cut is by count, not at the dot: "RUN.C" gives "R.QTV" and "A.B" gives ".QTV".
  return ascii_upper(program_name.substr(0, kept)) + ".QTV";
}

std::optional<access_record> load_access_record(std::string_view record_name) {
  const record_read read = read_record(record_name);
  if (const auto* stored = read.record()) return stored->record;
  if (read.cannot_be_opened() || read.absent()) return std::nullopt;
  throw_read_failure(*read.failure());
}

void save_access_record(std::string_view record_name, std::int16_t level,
                        std::string_view comment) {
  // The whole text is formatted before the replace starts, so an exception while formatting leaves
  // the old record untouched.
  replace_record_file(record_name, format_access_record(level, comment));
}

}  // namespace quintavo
