// SPDX-License-Identifier: GPL-3.0-or-later
// A buffered stream of bytes read one at a time: over a file, or over bytes in memory.
#pragma once

#include <string_view>

namespace quintavo {

class byte_source {
 public:
  byte_source() = default;
  virtual ~byte_source() = default;
  byte_source& operator=(const byte_source&) = delete;
  byte_source(byte_source&&) = delete;
  byte_source& operator=(byte_source&&) = delete;

  // The next byte (0-255), or -1 at the end of the data or once a read has failed.
  int peek() {
    if (pos_ == end_ && !refill_buffer()) return -1;
    return static_cast<unsigned char>(*pos_);
  }
  // Moves past the byte peek() gave; only after peek() gave one.
  void advance() noexcept { ++pos_; }

  // The errno of the first failed read; 0 when none failed.
  int error() const noexcept { return error_; }

 protected:
  // For a source that moves its bytes with it: it points pos_ and end_ at its own copy.
  byte_source(const byte_source&) = default;

  // Points pos_ and end_ at the next bytes; leaves them equal at the end of the data, and
  // sets error_ when a read fails.
  virtual void refill() = 0;

  const char* pos_ = nullptr;
  const char* end_ = nullptr;
  int error_ = 0;

 private:
  bool refill_buffer() {
    if (finished_) return false;
    refill();
    if (error_ != 0) pos_ = end_;
    finished_ = pos_ == end_;
    return !finished_;
  }

  bool finished_ = false;
};

class memory_byte_source final : public byte_source {
 public:
  explicit memory_byte_source(std::string_view bytes) {
    pos_ = bytes.data();
    end_ = bytes.data() + bytes.size();
  }

 protected:
  void refill() override {}
};

}  // namespace quintavo
