// SPDX-License-Identifier: GPL-3.0-or-later
#include "records/read_digest.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace quintavo {

namespace {

// Folds a record's fingerprint into 32 bytes with SHA-256, so that two reads can be compared by
// digest alone. digest_of feeds the parts to one sha256_stream, whose add gathers them in a
// 64-byte block and has compress mix each full block into hash_. finish pads the last block and
// reads hash_ out. It leaves the stream's state changed and does not reset it, so a stream takes
// its adds first and a single finish last.
constexpr std::array<std::uint32_t, 64> round_constants = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

}  // namespace

void sha256_stream::add(std::string_view bytes) {
  length_ += bytes.size();
  while (!bytes.empty()) {
    // used_ is below 64 here, so each turn takes at least one byte. With used_ at 60, ten bytes go
    // in as four, a compress, then six at the block's front.
    const std::size_t n = std::min(bytes.size(), block_.size() - used_);
    std::memcpy(block_.data() + used_, bytes.data(), n);
    used_ += n;
    bytes.remove_prefix(n);
    if (used_ == block_.size()) {
      compress();
      used_ = 0;
    }
  }
}

std::array<std::uint8_t, 32> sha256_stream::finish() {
  // Taken before the padding, which add counts into length_ too.
  const std::uint64_t bits = length_ * 8;
  add("\x80");
  while (used_ != 56) add(std::string_view("\0", 1));
  // Highest byte first, as SHA-256 asks. These eight bytes fill the block from 56 to 64, so the
  // last add compresses it and hash_ is final below.
  for (int shift = 56; shift >= 0; shift -= 8) {
    const char byte = static_cast<char>(bits >> shift);
    add({&byte, 1});
  }
  std::array<std::uint8_t, 32> out{};
  for (std::size_t i = 0; i < 8; ++i) {
    for (std::size_t b = 0; b < 4; ++b)
      out[i * 4 + b] = static_cast<std::uint8_t>(hash_[i] >> (24 - 8 * b));
  }
  return out;
}

void sha256_stream::compress() {
  std::array<std::uint32_t, 64> w{};
  for (std::size_t i = 0; i < 16; ++i) {
    w[i] = std::uint32_t{block_[i * 4]} << 24 | std::uint32_t{block_[i * 4 + 1]} << 16 |
           std::uint32_t{block_[i * 4 + 2]} << 8 | std::uint32_t{block_[i * 4 + 3]};
  }
  for (std::size_t i = 16; i < 64; ++i) {
    const std::uint32_t s0 = std::rotr(w[i - 15], 7) ^ std::rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    const std::uint32_t s1 = std::rotr(w[i - 2], 17) ^ std::rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  // Rounds work on a copy, because the old hash_ is added back at the end.
  std::array<std::uint32_t, 8> v = hash_;
  for (std::size_t i = 0; i < 64; ++i) {
    const std::uint32_t s1 = std::rotr(v[4], 6) ^ std::rotr(v[4], 11) ^ std::rotr(v[4], 25);
    const std::uint32_t choice = (v[4] & v[5]) ^ (~v[4] & v[6]);
    const std::uint32_t t1 = v[7] + s1 + choice + round_constants[i] + w[i];
    const std::uint32_t s0 = std::rotr(v[0], 2) ^ std::rotr(v[0], 13) ^ std::rotr(v[0], 22);
    const std::uint32_t majority = (v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]);
    // The right side is built whole before it is assigned, so every v in it is still the previous
    // round's.
    v = {t1 + s0 + majority, v[0], v[1], v[2], v[3] + t1, v[4], v[5], v[6]};
  }
  for (std::size_t i = 0; i < 8; ++i) hash_[i] += v[i];
}

read_digest digest_of(const record_fingerprint& read) {
  // Each part sized or of a fixed width, so that no two fingerprints give the same bytes.
  sha256_stream sha;
  sha.add_number(static_cast<std::uint8_t>(read.exists ? 1 : 0));
  // Cast to a fixed width, but hashed in the machine's own byte order, so digests compare only
  // between machines that share it.
  sha.add_number(static_cast<std::int64_t>(read.error));
  sha.add_sized(read.file_name);
  sha.add_sized(read.bytes);
  const file_identity& id = read.identity;
  for (const std::uint64_t part : {id.device, id.inode, id.size}) sha.add_number(part);
  for (const std::int64_t part :
       {id.modified_seconds, id.modified_nanoseconds, id.changed_seconds, id.changed_nanoseconds})
    sha.add_number(part);
  return {sha.finish()};
}

}  // namespace quintavo
