// SPDX-License-Identifier: GPL-3.0-or-later
// Where a record's file is, for the reads and the replaces of record_file.h alike: a room's own
// header, not for other rooms.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <string_view>

namespace quintavo {

struct located_file {
  std::string path;
  std::optional<struct stat> status;              // lstat of path, when it exists (see locate_for)
  int at = AT_FDCWD;                              // what path is relative to for a reader
  std::optional<bool> case_twins = std::nullopt;  // as the walk's index found it, when it did
};

// A reader takes the type of an entry from the walk's index as its check before the open (and
// checks again on the descriptor); a writer needs the whole lstat.
enum class locate_for { reading, writing };

// The exact spelling, else the all-upper-case one (the smallest of all case variants), else the
// smallest other variant the index knows, else the name itself.
located_file locate(std::string_view name, locate_for use = locate_for::writing);

// The fsync of `directory`; a failure is reported at `doing` `name`.
void sync_directory(const std::string& directory, std::string_view doing, std::string_view name);

}  // namespace quintavo
