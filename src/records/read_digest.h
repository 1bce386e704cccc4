// SPDX-License-Identifier: GPL-3.0-or-later
// A record's read told again in 32 bytes: the SHA-256 of every part of its fingerprint (whether it
// was there, its failure, its own name, its bytes and its identity), for a writer that holds many
// reads until it saves and compares each under the lock as strictly as the fingerprint would.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "records/stored_record.h"

namespace quintavo {

// SHA-256 over bytes given in pieces.
class sha256_stream {
 public:
  void add(std::string_view bytes);
  template <typename number>
  void add_number(number value) {
    add({reinterpret_cast<const char*>(&value), sizeof value});
  }
  // Its size first, so that no two lists of strings give the same bytes.
  void add_sized(std::string_view s) {
    add_number(static_cast<std::uint64_t>(s.size()));
    add(s);
  }
  std::array<std::uint8_t, 32> finish();

 private:
  void compress();
  std::array<std::uint32_t, 8> hash_ = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                        0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  std::array<std::uint8_t, 64> block_{};
  std::size_t used_ = 0;
  std::uint64_t length_ = 0;
};

struct read_digest {
  std::array<std::uint8_t, 32> bytes{};
  friend bool operator==(const read_digest&, const read_digest&) = default;
};

read_digest digest_of(const record_fingerprint& read);

}  // namespace quintavo
