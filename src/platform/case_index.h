// Names ignoring case in one directory: the case variants of a record's name that are not its
// upper-case form, found by one readdir scan and kept, for the directory last asked about.
//
// The guarantee: a lookup sees every change to the directory's entries that another process
// completed before the lookup began, ours included.
// - Where inotify reports every change (local file systems), the watch is set before the scan
//   and its queue is applied, in order, before each lookup answers; entry events are queued by
//   the call that makes the change, before it returns, so no change can fall between the scan
//   and the queue. A lost queue (overflow) or a lost watch means a new scan.
// - Elsewhere (no inotify, or a file system other machines change too) the index stands while
//   the directory's (st_dev, st_ino, st_mtim, st_ctim) stay as they were, and only when that
//   stamp was settled (older than any time a later change can leave) when its scan began. Our
//   own changes move the stamp like anyone's, so the next lookup scans again. This assumes the
//   file system's clock is not behind ours by more than a second, and sees another machine's
//   change once stat shows it (an NFS client caches a directory's times for some seconds).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quintavo {

// The smallest spelling in `directory` (empty, or ending in '/') of `base` ignoring case that is
// not its upper-case form; nullopt when there is none, or the directory cannot be read.
std::optional<std::string> smallest_case_variant(const std::string& directory,
                                                 std::string_view base);

// Drops what the index holds, for a variant it gave that is gone: the next lookup scans again.
void forget_case_variants() noexcept;

// How many times a directory has been read through to find names ignoring case.
std::uint64_t case_index_scans() noexcept;

// Set only by tests.
struct case_index_test_hooks {
  // The index without inotify, as on file systems that lack it.
  static bool without_directory_watch;
};

}  // namespace quintavo
