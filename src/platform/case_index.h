// SPDX-License-Identifier: GPL-3.0-or-later
// Names ignoring case in one directory: every entry of a record's group (the names with its
// extension, ignoring case), found by one readdir scan and kept, for the directory last asked
// about. A walk over the current directory feeds it from its first pass (walk_index_scope), so
// that while the walk lasts a record that is not there costs no system call beyond a look at
// the change queue, and the rest are opened relative to the directory the index holds.
//
// The guarantee: a lookup sees every change to the directory's entries that another process
// completed before the lookup began, ours included (a walk that asks for the directory as its
// pass read it gives that up for what it did not find; a lookup inside a walk_index_batch sees
// the changes completed before the batch's first look at the directory).
// - Where inotify reports every change (local file systems), the watch is set before the scan
//   and its queue is applied, in order, before a lookup answers from what the scan found; entry
//   events are queued by the call that makes the change, before it returns, so no change can
//   fall between the scan and the queue. A lost queue (overflow) or a lost watch means a new
//   scan. A name the index holds is opened and checked by the reader itself, so it needs no
//   look at the queue.
// - Elsewhere (no inotify, or a file system other machines change too), and for a directory
//   scanned only once (a watch costs its teardown at exit, which a one-shot run should not pay),
//   the index stands while the directory's (st_dev, st_ino, st_mtim, st_ctim) stay as they
//   were, and only when that stamp was settled (older than any time a later change can leave)
//   when its scan began. Our own changes move the stamp like anyone's, so the next lookup scans
//   again. This assumes the file system's clock is not behind ours by more than a second, and
//   sees another machine's change once stat shows it (an NFS client caches a directory's times
//   for some seconds).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quintavo {

// The smallest spelling in `directory` (empty, or ending in '/') of `base` ignoring case that is
// not its upper-case form; nullopt when there is none, or the directory cannot be read.
std::optional<std::string> smallest_case_variant(const std::string& directory,
                                                 std::string_view base);

// Whether `directory` (empty, or ending in '/') holds a spelling of `base` ignoring case other
// than `base` itself; false when the directory cannot be read.
bool other_case_spelling(const std::string& directory, std::string_view base);

// Drops what the index holds, for a variant it gave that is gone: the next lookup scans again.
void forget_case_variants() noexcept;

// How many times a directory has been read through to find names ignoring case.
std::uint64_t case_index_scans() noexcept;

// What the index's names take: the bytes allocated, those its live names need, how many.
struct case_index_memory {
  std::size_t allocated = 0;
  std::size_t live = 0;
  std::size_t names = 0;
};
case_index_memory case_index_memory_use() noexcept;

// While one lives, the next directory_search of the current directory made with
// directory_search::feeds_index builds the index from its own pass (watched: it serves many
// lookups), and bare record names (no '/') are looked up in it, relative to the directory it
// holds. The current directory must stay while it lives. Scopes nest: an outer one keeps the
// index an inner walk built for the lookups after that walk, until the outer one ends.
class walk_index_scope {
 public:
  // What a lookup sees of entries made after the walk's pass: every change completed before
  // the lookup (`current`, for a run that writes or waits on a person), or the directory as
  // the pass read it (`as_of_pass`, for a report that reads each record once: a record not
  // there at the pass costs no system call, as a program made after it is not listed either).
  // The outermost scope decides.
  // `watched` is `current` with the directory watched from the pass on, for a screen that stays
  // open and looks again and again (its lookups never wait for the stamp to settle).
  enum class view { current, as_of_pass, watched };
  explicit walk_index_scope(view seen = view::current);
  ~walk_index_scope();
  walk_index_scope(const walk_index_scope&) = delete;
  walk_index_scope& operator=(const walk_index_scope&) = delete;
};

// While one lives (inside a walk_index_scope of view::current), the walk's index is held to
// the directory once, at the first lookup that needs it, and the lookups after it answer from
// what it holds: a batch of reads made within a few milliseconds sees the directory as it was at
// its first lookup, and a record missing then costs no system call.
class walk_index_batch {
 public:
  walk_index_batch();
  ~walk_index_batch();
  walk_index_batch(const walk_index_batch&) = delete;
  walk_index_batch& operator=(const walk_index_batch&) = delete;
};

// A bare name's entry in the current directory as a walk's index knows it.
struct indexed_name {
  enum class state {
    not_indexed,  // no walk's index answers: look it up by path
    absent,       // no entry of that name, even ignoring case
    found,        // `name` is its spelling (exact first, then upper case, then smallest)
  };
  state answer = state::not_indexed;
  std::string name;
  int directory_fd = -1;           // what `name` is relative to, held by the index
  unsigned char type = 0;          // its d_type as the scan read it; DT_UNKNOWN (0) when not known
  bool several_spellings = false;  // other entries differ from it only in case
};
indexed_name look_up_in_walk_index(std::string_view base);
// Calls `each` with every record file's name (".QTV" ignoring case) the walk's index holds for
// the current directory, in the order its pass read them (then those made since, where the
// index saw them made); false, calling nothing, when no walk's index holds the directory.
bool for_each_name_in_walk_index(const std::function<void(std::string_view)>& each);
// Starts loading the memory look_up_in_walk_index(base) reads first, for a walk that knows its
// next lookup while the system calls of the one before push the index out of the cache.
void prefetch_walk_lookup(std::string_view base) noexcept;

// What directory_search tells the index of its pass.
namespace case_index_feed {
// Whether a pass over the directory open as `directory_fd` should feed the index; when it
// does, the watch is set and the old entries dropped here, before the pass's first read.
bool begin(int directory_fd);
void entry(const char* name, unsigned char type);  // type: the entry's d_type
// The pass ended: at the directory's end (`complete`), or cut short.
void end(bool complete);
}  // namespace case_index_feed

// Set only by tests.
struct case_index_test_hooks {
  // The index without inotify, as on file systems that lack it.
  static bool without_directory_watch;
};

}  // namespace quintavo
