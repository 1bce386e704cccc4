// One record from a script: the level and comment of one program, saved as confirming them
// in the editor saves them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cli/messages.h"

namespace quintavo {

struct set_request {
  std::string program;
  std::string level;
  std::optional<std::string> comment;  // none: the stored comment stays
};

// A whole number from 0 to 10 in decimal digits (leading zeros allowed, no sign).
std::optional<std::int16_t> parse_set_level(std::string_view text);

inline constexpr std::size_t set_comment_limit = 60;

// Status 0 when saved, or when the record already held these bytes (nothing written); 2 for
// bad usage, with nothing written; otherwise the error number of the failure, with the old
// record whole. A save made without the run directory's lock (held by another process past
// the bound) succeeds with a message saying so.
mode_outcome run_set(const std::string& run_directory, const set_request& request);

}  // namespace quintavo
