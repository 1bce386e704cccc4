// SPDX-License-Identifier: GPL-3.0-or-later
// Current directory and the DOS-style directory search, over POSIX.
#pragma once

#include <dirent.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/unique_fd.h"

namespace quintavo {

// The current directory as the process sees it (absolute POSIX path).
std::string current_directory();

// Changes into a DOS-style path: '\' and '/' both separate; a leading drive letter and colon
// is error 15 (there are no drives here); a path that does not exist as written is looked up
// component by component ignoring case. Throws io_error (3 for a missing path).
void change_directory(std::string_view dos_path);

// What the current directory's entries were last changed at, with its identity: a screen that
// follows the directory reads it again only when this moved, or while it may still move within
// the same tick of the file system's clock (`settled` false: the change is under a second old).
// nullopt when the directory cannot be looked at.
struct directory_stamp {
  unsigned long long device = 0;
  unsigned long long inode = 0;
  long long modified_ns = 0;
  long long changed_ns = 0;
  bool settled = false;
  bool same_as(const directory_stamp& o) const noexcept {
    return device == o.device && inode == o.inode && modified_ns == o.modified_ns &&
           changed_ns == o.changed_ns;
  }
};
std::optional<directory_stamp> current_directory_stamp();

// Whether the current directory has an entry of exactly this name (a link counts as itself).
bool entry_exists(std::string_view name);

// Whether a search for `pattern` takes the entry `name`: as directory_search below says.
bool search_takes(std::string_view pattern, std::string_view name);

// First/next search of one directory for "*.EXT" (attribute mask 63: hidden files and
// subdirectories included). Streams one readdir step per match; the extension (after the last
// dot) matches ignoring case; names come back upper-cased and whole, even beyond 8.3. "*" and
// "*.*" take every name but "." and ".."; any other pattern is one name, matched ignoring case.
// Any failure ends the search (next() gives nullopt); failure() tells it from the end.
// With `names_as_stored` the names come back as the directory spells them.
class directory_search {
 public:
  enum names { upper_case, names_as_stored };
  // With feeds_index, the pass also gives every entry it reads to the case index of a walk
  // (walk_index_scope in case_index.h), which is then built without a pass of its own.
  enum index_feed { no_index, feeds_index };
  explicit directory_search(std::string_view pattern, std::string_view directory = ".",
                            names spelling = upper_case, index_feed feed = no_index);
  ~directory_search();
  directory_search(const directory_search&) = delete;
  directory_search& operator=(const directory_search&) = delete;

  std::optional<std::string> next();

  // The errno of the failed open or read that ended the search, or 0.
  int failure() const noexcept { return failure_; }

 private:
  unique_dir dir_;
  std::string pattern_;
  bool upper_case_ = true;
  bool feeding_ = false;
  bool feeding_leftovers_ = false;  // its pass stands for the leftover temporary files' read
  int failure_ = 0;
};

}  // namespace quintavo
