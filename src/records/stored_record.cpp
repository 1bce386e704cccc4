#include "records/stored_record.h"

#include <memory>

#include "platform/io_error.h"
#include "platform/record_file.h"
#include "records/record_reader.h"

namespace quintavo {

namespace {

// Passes the bytes of another source on, adding each to a fingerprint.
class fingerprinting_source final : public byte_source {
 public:
  fingerprinting_source(byte_source& inner, record_fingerprint& print)
      : inner_(inner), print_(print) {}

  // Reads on to the reader's bound, past what the record's parser wanted.
  void drain() {
    while (peek() >= 0) pos_ = end_;
  }

 private:
  void refill() override {
    std::size_t n = 0;
    for (int c = 0; n < sizeof buffer_ && (c = inner_.peek()) >= 0; inner_.advance())
      buffer_[n++] = static_cast<char>(c);
    if (n == 0 && inner_.error() != 0) {  // the bytes before a failed read still count
      error_ = inner_.error();
      print_.error = error_;
      return;
    }
    add(n);
    pos_ = buffer_;
    end_ = buffer_ + n;
  }

  void add(std::size_t n) { print_.bytes.append(buffer_, n); }

  byte_source& inner_;
  record_fingerprint& print_;
  char buffer_[4096];
};

}  // namespace

const std::string& record_read::file_name() const {
  if (const auto* absent = std::get_if<record_absent>(&value_)) return absent->file_name;
  if (const auto* stored = record()) return stored->fingerprint.file_name;
  return failure()->file_name;
}

const record_fingerprint& record_read::fingerprint() const {
  static const record_fingerprint none;
  if (const auto* stored = record()) return stored->fingerprint;
  if (const auto* failed = failure()) return failed->fingerprint;
  return none;
}

record_read read_record(std::string_view record_name) {
  record_file_reader::opening opened = record_file_reader::open(record_name);
  if (!opened.file) {
    if (opened.error == 0) return record_read(record_absent{std::move(opened.name)});
    return record_read(record_read_failure{record_read_failure::stage::opening,
                                           opened.error,
                                           std::move(opened.place),
                                           std::move(opened.name),
                                           {}});
  }
  record_file_reader& file = *opened.file;
  record_fingerprint print{true, file.name(), {}, file.identity(), 0};
  fingerprinting_source source(file, print);
  record_read_result result = read_access_record(source);
  source.drain();
  const int close_error = file.close();
  if (result.error != 0 || close_error != 0) {
    const bool closing = result.error == 0;
    return record_read(record_read_failure{
        record_read_failure::stage::reading,
        closing ? dos_error_from_errno(close_error) : result.error,
        (closing ? "closing " : "reading ") + file.name(), file.name(), std::move(print)});
  }
  return record_read(stored_record{std::move(result.record), result.comment_lost,
                                   file.beyond_bound(), std::move(print)});
}

}  // namespace quintavo
