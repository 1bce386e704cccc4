#include "records/stored_record.h"

#include <memory>

#include "platform/directory_lock.h"
#include "platform/io_error.h"
#include "platform/record_file.h"
#include "records/record_reader.h"

namespace quintavo {

namespace {

constexpr std::uint64_t fnv_offset_basis = 0xCBF29CE484222325u;
constexpr std::uint64_t fnv_prime = 0x100000001B3u;

// Passes the bytes of another source on, adding each to a fingerprint.
class fingerprinting_source final : public byte_source {
 public:
  fingerprinting_source(byte_source& inner, record_fingerprint& print)
      : inner_(inner), print_(print) {}

  // Reads on to the end, past what the reader wanted.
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

  void add(std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      print_.digest = (print_.digest ^ static_cast<unsigned char>(buffer_[i])) * fnv_prime;
    }
    const std::size_t room =
        fingerprint_bytes_kept - std::min(print_.bytes.size(), fingerprint_bytes_kept);
    print_.bytes.append(buffer_, std::min(n, room));
    print_.size += n;
  }

  byte_source& inner_;
  record_fingerprint& print_;
  char buffer_[4096];
};

}  // namespace

stored_record read_stored_record(std::string_view record_name, bool whole, bool lock_to_read,
                                 record_open how) {
  stored_record stored;
  std::unique_ptr<record_file_reader> file;
  if (how == record_open::editor) {
    file = record_file_reader::open(record_name);
  } else {
    try {
      file = record_file_reader::open_existing(record_name);
    } catch (const io_error& e) {
      stored.failure = read_failure{e.number(), e.place()};
      return stored;
    }
  }
  if (!file) return stored;
  // Taken once there is something to read: the file open is the record whether a writer
  // renames over it or rewrites it in place, and is read whole once the writer is done.
  std::optional<directory_lock> lock;
  if (lock_to_read) lock.emplace(record_name, lock_mode::shared);
  stored.fingerprint.exists = true;
  stored.fingerprint.file_name = file->name();
  record_read_result result;
  if (whole) {
    stored.fingerprint.digest = fnv_offset_basis;
    fingerprinting_source source(*file, stored.fingerprint);
    result = read_access_record(source);
    source.drain();
  } else {
    result = read_access_record(*file);
  }
  const int close_error = file->close();
  if (result.error != 0) {
    stored.failure = read_failure{result.error, "reading " + file->name()};
  } else if (close_error != 0) {
    stored.failure = read_failure{dos_error_from_errno(close_error), "closing " + file->name()};
  } else {
    stored.record = std::move(result.record);
    stored.comment_lost = result.comment_lost;
  }
  return stored;
}

}  // namespace quintavo
