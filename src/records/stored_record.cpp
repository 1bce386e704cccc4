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

void stored_record::throw_if_failed() const {
  if (failure) throw io_error(failure->number, failure->place);
}

stored_record read_stored_record(std::string_view record_name, bool whole, record_open how) {
  stored_record stored;
  record_file_reader::opening opened = record_file_reader::open(record_name);
  if (!opened.file) {
    if (opened.error != 0 && how == record_open::strict)
      stored.failure = read_failure{opened.error, std::move(opened.place)};
    return stored;
  }
  record_file_reader& file = *opened.file;
  stored.fingerprint.exists = true;
  stored.fingerprint.file_name = file.name();
  stored.fingerprint.identity = file.identity();
  stored.beyond_bound = file.beyond_bound();
  record_read_result result;
  if (whole) {
    fingerprinting_source source(file, stored.fingerprint);
    result = read_access_record(source);
    source.drain();
  } else {
    result = read_access_record(file);
  }
  const int close_error = file.close();
  if (result.error != 0) {
    stored.failure = read_failure{result.error, "reading " + file.name()};
  } else if (close_error != 0) {
    stored.failure = read_failure{dos_error_from_errno(close_error), "closing " + file.name()};
  } else {
    stored.record = std::move(result.record);
    stored.comment_lost = result.comment_lost;
  }
  return stored;
}

}  // namespace quintavo
