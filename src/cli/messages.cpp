#include "cli/messages.h"

#include "text/glyphs.h"

namespace quintavo {

std::string_view error_words(int number) {
  switch (number) {
    case dos_error::file_not_found: return "file not found";
    case dos_error::path_not_found: return "path not found";
    case dos_error::too_many_open_files: return "too many open files";
    case dos_error::access_denied: return "access denied";
    case 6: return "invalid handle";
    case 8: return "not enough memory";
    case dos_error::invalid_drive: return "invalid drive";
    case 17: return "not the same device";
    case dos_error::disk_write_error: return "disk full";
    case dos_error::invalid_numeric_format: return "the level line is not a number";
    case dos_error::write_protected: return "read-only file system";
    case dos_error::drive_not_ready: return "drive not ready";
    default: return "input/output failure";
  }
}

std::string visible(std::string_view text) { return make_visible(text, locale_is_utf8()); }

mode_outcome failure_outcome(const io_error& e) { return {e.number(), e.what()}; }

named_programs name_programs(std::vector<std::string> arguments) {
  std::vector<std::string> masks;
  for (const std::string& argument : arguments) {
    masks.push_back(argument);
    if (auto bytes = utf8_as_glyph_bytes(argument); bytes && *bytes != argument)
      masks.push_back(*bytes);
  }
  return {std::move(arguments), program_masks(std::move(masks))};
}

mode_outcome no_match_outcome(std::string_view run_directory, const named_programs& named) {
  std::string names;
  for (const std::string& mask : named.arguments) {
    if (!names.empty()) names += ", ";
    names += mask;
  }
  return {2, "no program file in " + visible(run_directory) + " matches " + visible(names)};
}

}  // namespace quintavo
