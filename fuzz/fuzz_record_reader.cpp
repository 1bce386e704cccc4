// Any bytes as a record: the reader must never crash, hang or read out of bounds, and what it
// accepts must survive a save/reload round trip unchanged.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "records/record_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto result = quintavo::parse_access_record(bytes);
  if (result.error != 0) {
    if (result.error != 106) std::abort();  // memory holds no other failure
    return 0;
  }
  if (result.record.comment.size() > 255) std::abort();
  const auto again = quintavo::parse_access_record(
      quintavo::format_access_record(result.record.level, result.record.comment));
  // A loaded comment holds no CR and no byte 26, so what is saved reads back the same.
  if (again.error != 0 || !(again.record == result.record)) std::abort();
  return 0;
}
