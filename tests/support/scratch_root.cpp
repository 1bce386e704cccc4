/*
 * Moves whole files in binary mode, so no byte is translated: a write replaces earlier content, a
 * read takes everything to the end.
 */
#include "support/scratch_root.h"

#include <fstream>
#include <iterator>

namespace quintavo::e2e {

void write_bytes(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::optional<std::string> read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace quintavo::e2e
