// SPDX-License-Identifier: GPL-3.0-or-later
#include "records/read_digest.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace quintavo {
namespace {

// Checks the SHA-256 stream against known digests, and the digest of a record fingerprint against
// changes to its parts. hex turns a digest into text that can be compared with the published
// strings. The first test feeds each input once whole and once byte by byte. The second changes a
// fresh copy of one filled fingerprint in each case and needs both the fingerprint compare and the
// digest compare to notice.
std::string hex(const std::array<std::uint8_t, 32>& digest) {
  std::string out;
  for (const std::uint8_t byte : digest) {
    // Two digits and the terminator. The format keeps a leading zero, so byte 10 gives "0a" and a
    // digest always gives 64 characters.
    char two[3];
    std::snprintf(two, sizeof two, "%02x", byte);
    out += two;
  }
  return out;
}

// The published test vectors, given whole and a byte at a time (the pieces of a list).
TEST(read_digest, sha256_gives_the_published_digests_in_one_piece_or_many) {
  struct case_ {
    std::string input;
    const char* digest;
  };
  // The 56-byte input tests the padding: with the marker byte and the 8-byte length it needs 65
  // bytes, one more than a block holds, so a second block follows.
  const std::vector<case_> cases = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const case_& c : cases) {
    sha256_stream whole;
    whole.add(c.input);
    EXPECT_EQ(hex(whole.finish()), c.digest) << c.input.size() << " bytes";
    sha256_stream pieces;
    // For the empty input this loop adds nothing, so finish alone has to give the digest of no
    // bytes.
    for (const char byte : c.input) pieces.add({&byte, 1});
    EXPECT_EQ(hex(pieces.finish()), c.digest) << c.input.size() << " bytes, a byte at a time";
  }
}

// A compare of digests is as strict as the compare of fingerprints: any part that differs, by
// one byte or one nanosecond, gives another digest; the same read gives the same one.
TEST(read_digest, every_part_of_the_fingerprint_changes_the_digest) {
  record_fingerprint read;
  read.exists = true;
  read.file_name = "P0000001.QTV";
  read.bytes = "1\r\nComment\r\n";
  read.identity.device = 64;
  read.identity.inode = 1234;
  read.identity.size = read.bytes.size();
  read.identity.modified_seconds = 1700000000;
  read.identity.modified_nanoseconds = 5;
  read.identity.changed_seconds = 1700000000;
  read.identity.changed_nanoseconds = 7;
  // An equal copy gives the same digest, so the digest depends on the values and not on the object
  // that holds them.
  EXPECT_EQ(digest_of(read), digest_of(record_fingerprint(read)));
  struct case_ {
    const char* what;
    std::function<void(record_fingerprint&)> change;
  };
  const std::vector<case_> cases = {
      {"one byte", [](record_fingerprint& r) { r.bytes[3] = 'c'; }},
      {"a byte more", [](record_fingerprint& r) { r.bytes += ' '; }},
      {"the name's case", [](record_fingerprint& r) { r.file_name = "p0000001.QTV"; }},
      {"a byte moved from name to bytes",
       [](record_fingerprint& r) {
         // Name and bytes joined read the same before and after: "P0000001.QT" with "V1..."
         // against "P0000001.QTV" with "1...". A digest of the bare joined text would not see the
         // difference.
         r.bytes = "V" + r.bytes;
         r.file_name.pop_back();
       }},
      {"not there", [](record_fingerprint& r) { r.exists = false; }},
      {"a failed read", [](record_fingerprint& r) { r.error = 5; }},
      {"the device", [](record_fingerprint& r) { ++r.identity.device; }},
      {"the inode", [](record_fingerprint& r) { ++r.identity.inode; }},
      {"the size", [](record_fingerprint& r) { ++r.identity.size; }},
      {"modified, seconds", [](record_fingerprint& r) { ++r.identity.modified_seconds; }},
      {"modified, nanoseconds", [](record_fingerprint& r) { ++r.identity.modified_nanoseconds; }},
      {"changed, seconds", [](record_fingerprint& r) { ++r.identity.changed_seconds; }},
      {"changed, nanoseconds", [](record_fingerprint& r) { ++r.identity.changed_nanoseconds; }},
  };
  for (const case_& c : cases) {
    record_fingerprint other = read;
    c.change(other);
    // Confirms first that the case really changes the fingerprint; otherwise the digest compare
    // below would be testing nothing.
    ASSERT_FALSE(other == read) << c.what;
    EXPECT_FALSE(digest_of(other) == digest_of(read)) << c.what;
  }
}

}  // namespace
}  // namespace quintavo
