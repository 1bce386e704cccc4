// SPDX-License-Identifier: GPL-3.0-or-later
#include "browse/browse_follow.h"

#include <chrono>
#include <vector>

#include "platform/io_error.h"

namespace quintavo {

namespace {

// How often the directory's stamp is looked at.
constexpr std::chrono::milliseconds follow_every{1000};
// Names read between two looks at the keyboard: about a millisecond of a pass.
constexpr std::size_t names_per_slice = 4096;

}  // namespace

browse_follow::browse_follow(const program_masks& only)
    : only_(only), followed_(current_directory_stamp()) {}

browse_follow::~browse_follow() = default;

void browse_follow::begin(long long now_ms) {
  looked_ms_ = now_ms;
  followed_ = current_directory_stamp();
  pass_ = std::make_unique<pass>(only_);
}

bool browse_follow::step(browse_list& list, long long now_ms, const std::string& run_directory) {
  if (!pass_) {
    if (now_ms - looked_ms_ < follow_every.count()) return false;
    looked_ms_ = now_ms;
    // Entries made, removed or renamed move the directory's times; a quiet one is not read.
    const std::optional<directory_stamp> stamp = current_directory_stamp();
    if (stamp && followed_ && followed_->settled && stamp->same_as(*followed_)) return false;
    begin(now_ms);
  }
  return read_on(names_per_slice) && finish(list, run_directory);
}

bool browse_follow::now(browse_list& list, long long now_ms, const std::string& run_directory) {
  // No entry made, removed or renamed since the last pass began: the rows are the directory's.
  const std::optional<directory_stamp> stamp = current_directory_stamp();
  if (!pass_ && stamp && followed_ && followed_->settled && stamp->same_as(*followed_))
    return false;
  // A pass under way began before now: the names it read may have gone since.
  begin(now_ms);
  while (!read_on(names_per_slice)) {
  }
  return finish(list, run_directory);
}

bool browse_follow::read_on(std::size_t entries) {
  for (std::size_t n = 0; n < entries; ++n) {
    const std::optional<std::string> name = pass_->search.next();
    if (!name) return true;
    if (const std::optional<std::size_t> p = program_pass_of(*name)) pass_->names[*p].add(*name);
  }
  return false;
}

bool browse_follow::finish(browse_list& list, const std::string& run_directory) {
  const std::unique_ptr<pass> done = std::move(pass_);
  try {
    done->search.throw_if_failed(run_directory);
  } catch (const io_error&) {
    return false;  // a directory that cannot be read now keeps the rows it had
  }
  std::size_t count = 0;
  for (const name_blocks& names : done->names) count += names.count();
  // Most looks find the names the rows have: they are compared where they lie.
  const auto& rows = list.rows();
  bool same = count == rows.size();
  std::size_t at = 0;
  for (const name_blocks& names : done->names)
    names.for_each(
        [&](name_blocks::handle h) { same = same && names.at(h) == rows[at++].program; });
  if (same) return false;
  std::vector<std::string> all;
  all.reserve(count);
  for (const name_blocks& names : done->names)
    names.for_each([&](name_blocks::handle h) { all.push_back(names.at(h)); });
  return list.follow_programs(all);
}

}  // namespace quintavo
