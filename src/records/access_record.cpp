#include "records/access_record.h"

#include <utility>

#include "platform/dos_names.h"
#include "platform/io_error.h"
#include "platform/record_file.h"
#include "records/record_reader.h"

namespace quintavo {

std::string access_record_name(std::string_view program_name) {
  // A name shorter than the four characters loses all of them.
  const std::size_t kept = program_name.size() >= 4 ? program_name.size() - 4 : 0;
  return ascii_upper(program_name.substr(0, kept)) + ".QTV";
}

namespace {

std::optional<stored_access_record> read_opened(const std::unique_ptr<record_file_reader>& file) {
  if (!file) return std::nullopt;
  const record_read_result result = read_access_record(*file);
  const int close_error = file->close();
  if (result.error != 0) throw io_error(result.error, "reading " + file->name());
  if (close_error != 0) throw_errno(close_error, "closing " + file->name());
  return stored_access_record{file->name(), result.record, result.comment_lost};
}

}  // namespace

std::optional<access_record> load_access_record(std::string_view record_name) {
  std::optional<stored_access_record> stored = read_opened(record_file_reader::open(record_name));
  if (!stored) return std::nullopt;
  return std::move(stored->record);
}

std::optional<stored_access_record> find_access_record(std::string_view record_name) {
  return read_opened(record_file_reader::open_existing(record_name));
}

void save_access_record(std::string_view record_name, std::int16_t level,
                        std::string_view comment) {
  replace_record_file(record_name, format_access_record(level, comment));
}

}  // namespace quintavo
