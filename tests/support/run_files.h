// SPDX-License-Identifier: GPL-3.0-or-later
// Files of a run directory as the tests set them up and read them back.
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace quintavo::reliability {

namespace fs = std::filesystem;

// A fresh directory under TMPDIR (or /tmp), or with `in_memory` under /dev/shm where there is
// one, open to every user; removed by remove_scratch.
fs::path make_scratch_directory(std::string_view tag, bool in_memory = false);
void remove_scratch(const fs::path& path);

void write_bytes(const fs::path& path, std::string_view bytes);
std::optional<std::string> read_bytes(const fs::path& path);

// The names in a directory, "." and ".." left out.
std::set<std::string> entries(const fs::path& directory);

// The value of user.DOSATTRIB, or nullopt when it is not set or the file system has none.
std::optional<std::string> dos_attribute(const fs::path& path);

// True when `name` matches one of the editor's program patterns, or is a record name,
// ignoring case.
bool looks_like_program_or_record(std::string_view name);

}  // namespace quintavo::reliability
