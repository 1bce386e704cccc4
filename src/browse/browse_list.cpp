// SPDX-License-Identifier: GPL-3.0-or-later
#include "browse/browse_list.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <numeric>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "records/access_record.h"
#include "records/program_files.h"
#include "text/locale_text.h"

namespace quintavo {

namespace {

// ASCII letters only, whatever the locale: bytes from 0x80 up come back unchanged, so accented
// letters match only in their own case.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool holds_ignoring_case(std::string_view text, std::string_view part) {
  return find_ignoring_case(text, part) != std::string_view::npos;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  // With equal lengths the only place a match can start is 0, so holding the text means being
  // equal to it.
  return a.size() == b.size() && holds_ignoring_case(a, b);
}

// Where a row without a level sorts by level: after every level, unread, then absent, then
// failed.
int level_rank_beyond(const browse_row& row) {
  // Asked first, so an unread row ranks the same whatever its facts hold.
  if (!row.read) return highest_level + 1;
  return highest_level + (row.facts.state == record_state::absent ? 4 : 5);
}

// Problems first, then ok, then absent; within each, the walk's order.
int status_rank(const browse_row& row) {
  // A problem is asked for before absence, so a row that counted as both would stand with the
  // problems.
  if (has_problem(row)) return 0;
  return is_absent(row) ? 2 : 1;
}

// Orders `rows` by a key of a few thousand values at most, ties in the order they stand: one
// count of each key and one move of each row.
template <typename key_of>
void sort_by_small_key(std::vector<std::uint32_t>& rows, key_of key) {
  // Besides saving work, this keeps front() from being called on an empty list.
  if (rows.size() < 2) return;
  int low = key(rows.front());
  int high = low;
  for (const std::uint32_t i : rows) {
    const int k = key(i);
    low = std::min(low, k);
    high = std::max(high, k);
  }
  // Each count goes one slot above its key, so the running sum leaves in every slot where that
  // key's rows begin. Keys 3, 1, 3 give low 1 and counts 0, 1, 0, 2, which sum to 0, 1, 1, 3: key
  // 1 begins at 0, key 3 at 1.
  std::vector<std::uint32_t> starts(static_cast<std::size_t>(high - low) + 2, 0);
  for (const std::uint32_t i : rows) ++starts[static_cast<std::size_t>(key(i) - low) + 1];
  std::partial_sum(starts.begin(), starts.end(), starts.begin());
  std::vector<std::uint32_t> sorted(rows.size());
  // Rows are taken in their present order and each moves its key's start on by one, which keeps
  // ties as they stood. The key is worked out anew in each loop, so it must not change during the
  // sort.
  for (const std::uint32_t i : rows) sorted[starts[static_cast<std::size_t>(key(i) - low)]++] = i;
  rows = std::move(sorted);
}

}  // namespace

std::size_t find_ignoring_case(std::string_view text, std::string_view part) {
  if (part.empty()) return 0;
  // Also keeps the subtraction in the loop below from wrapping round.
  if (part.size() > text.size()) return std::string_view::npos;
  // A filter runs this over every row as each letter is typed: the first letter, in either case,
  // is looked for before the rest is compared.
  const char first = lower(part[0]);
  // For anything but a letter both are the same character.
  const char other = first >= 'a' && first <= 'z' ? static_cast<char>(first - 'a' + 'A') : first;
  for (std::size_t at = 0, last = text.size() - part.size(); at <= last; ++at) {
    if (text[at] != first && text[at] != other) continue;
    std::size_t i = 1;
    while (i < part.size() && lower(text[at + i]) == lower(part[i])) ++i;
    if (i == part.size()) return at;
  }
  return std::string_view::npos;
}

sort_order next_sort(sort_order order) {
  switch (order) {
    case sort_order::walk: return sort_order::name;
    case sort_order::name: return sort_order::level;
    case sort_order::level: return sort_order::status;
    case sort_order::status: break;
  }
  return sort_order::walk;
}

std::string_view sort_name(sort_order order) {
  switch (order) {
    case sort_order::walk: return "walk";
    case sort_order::name: return "name";
    case sort_order::level: return "level";
    case sort_order::status: break;
  }
  return "status";
}

// The fixed words count only when typed whole: "absen" is still a text, and one more letter makes
// it the filter for absent rows. What fits neither a word nor a level ends as a wildcard or a
// text, so no typed line is refused.
row_filter parse_filter(std::string_view typed) {
  if (typed.empty()) return {};
  if (equal_ignoring_case(typed, "absent") || equal_ignoring_case(typed, "no record"))
    return {row_filter::kind::absent, 0, {}};
  if (equal_ignoring_case(typed, "problems")) return {row_filter::kind::problems, 0, {}};
  constexpr std::string_view level_word = "level ";
  if (typed.size() > level_word.size() &&
      equal_ignoring_case(typed.substr(0, level_word.size()), level_word)) {
    const std::string_view number = typed.substr(level_word.size());
    std::int16_t level = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), level);
    // The whole rest must be a number that fits: "level 5" filters by level, but "level 5x" leaves
    // the x over and "level 99999" overflows 16 bits, so both are looked for as texts.
    if (error == std::errc() && end == number.data() + number.size())
      return {row_filter::kind::level, level, {}};
  }
  if (is_name_mask(typed)) return {row_filter::kind::name_mask, 0, std::string(typed)};
  return {row_filter::kind::text, 0, std::string(typed)};
}

bool passes(const browse_row& row, const row_filter& filter) {
  switch (filter.what) {
    case row_filter::kind::none: return true;
    case row_filter::kind::absent: return is_absent(row);
    case row_filter::kind::problems: return has_problem(row);
    // has_level comes first, so whatever number stands in the facts of a row without a level
    // cannot match.
    case row_filter::kind::level: return has_level(row) && row.facts.level == filter.level;
    case row_filter::kind::name_mask:
    // Both kinds share one test, since row_matches tells a wildcard from a text by looking at it
    // again.
    case row_filter::kind::text: return row_matches(row, filter.text);
  }
  return true;
}

bool is_name_mask(std::string_view text) {
  return text.find_first_of("*?") != std::string_view::npos;
}

bool row_matches(const browse_row& row, std::string_view wanted) {
  // Without this an empty text would be found at 0 in every row; callers that mean every row by
  // it, as mark_matches does, must say so themselves.
  if (wanted.empty()) return false;
  // The name as the screen shows it: text of the locale, in CP437 as the typed text is.
  const bool ascii = std::all_of(row.program.begin(), row.program.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  // Only a name with a byte from 0x80 up pays for the conversion. `converted` has to live as long
  // as `shown`, which may point into it.
  const std::string converted = ascii ? std::string() : locale_text_as_cp437(row.program);
  const std::string_view shown = ascii ? std::string_view(row.program) : converted;
  // A wildcard is tried on the name alone; the comment is looked at only for a plain text.
  if (is_name_mask(wanted)) return matches_dos_wildcard(wanted, shown);
  return holds_ignoring_case(row.comment, wanted) || holds_ignoring_case(shown, wanted);
}

browse_list::browse_list(std::vector<browse_row> rows) : rows_(std::move(rows)) {
  for (std::size_t i = 0; i < rows_.size(); ++i)
    rows_[i].walk_position = static_cast<std::uint32_t>(i);
  rebuild();
}

bool browse_list::follow_programs(const std::vector<std::string>& names) {
  // Given both ends, equal compares the lengths too. The same names in another order count as a
  // change, as the walk's order has to follow.
  if (std::equal(
          names.begin(), names.end(), rows_.begin(), rows_.end(),
          [](const std::string& name, const browse_row& row) { return name == row.program; }))
    return false;
  constexpr std::uint32_t none = UINT32_MAX;
  std::vector<std::uint32_t> from(names.size(), none);
  {
    // The keys are views of the names inside rows_, so the map must be gone before any row is
    // moved; only the indices in `from` outlive this block.
    std::unordered_map<std::string_view, std::uint32_t> had;
    for (std::uint32_t i = 0; i < rows_.size(); ++i) had.emplace(rows_[i].program, i);
    for (std::size_t n = 0; n < names.size(); ++n)
      if (const auto found = had.find(names[n]); found != had.end()) from[n] = found->second;
  }
  // Before the rows move: a row moved from has no name left.
  const std::optional<std::string> kept =
      shown_.empty() ? std::nullopt : std::optional(rows_[shown_[selected_]].program);
  // A directory holds a name once: a pass that met one twice (an entry renamed over while it
  // read) lists it once, so no row is moved from twice.
  std::vector<browse_row> now;
  now.reserve(names.size());
  std::unordered_set<std::string_view> met;
  for (std::size_t n = 0; n < names.size(); ++n) {
    if (!met.insert(names[n]).second) continue;
    if (from[n] != none) {
      now.push_back(std::move(rows_[from[n]]));
    } else {
      now.emplace_back();
      now.back().program = names[n];
    }
  }
  rows_ = std::move(now);
  // name_order() tells a stale order by its size alone, so one name replaced by another would go
  // unnoticed without this.
  name_order_.clear();
  // Counted anew, because rows that are gone took their marks with them.
  marked_ = 0;
  for (std::uint32_t i = 0; i < rows_.size(); ++i) {
    rows_[i].walk_position = i;
    marked_ += rows_[i].marked ? 1 : 0;
  }
  shown_.clear();  // the old indices mean nothing now
  // With shown_ empty, rebuild has no row to hold on to and keeps the old position, cut to the new
  // length. With A, B, C shown and B selected, a directory of A, C, D leaves position 1, now C,
  // since B is not found below.
  rebuild();
  if (kept) select_program(*kept);
  return true;
}

browse_row* browse_list::selected_row() {
  // Points into rows_, so it must not be kept across follow_programs, which replaces the rows.
  return shown_.empty() ? nullptr : &rows_[shown_[selected_]];
}

void browse_list::set_view_height(int rows) {
  // At least one row, as the view's last line is worked out as the height less one.
  height_ = std::max(rows, 1);
  keep_in_view();
}

void browse_list::set_order(sort_order order) {
  order_ = order;
  reversed_ = false;
  rebuild();
}

void browse_list::set_reversed(bool reversed) {
  reversed_ = reversed;
  rebuild();
}

void browse_list::set_filter(row_filter filter) {
  filter_ = std::move(filter);
  rebuild();
}

bool browse_list::depends_on_reads() const noexcept {
  switch (filter_.what) {
    case row_filter::kind::none:
    case row_filter::kind::name_mask: break;  // the name alone
    case row_filter::kind::absent:
    case row_filter::kind::problems:
    case row_filter::kind::level:
    // A text is looked for in the comment too, which is known only once the record is read.
    case row_filter::kind::text: return true;
  }
  return order_ == sort_order::level || order_ == sort_order::status;
}

const std::vector<std::uint32_t>& browse_list::name_order() {
  // Equal sizes mean the order is still good, as follow_programs empties it whenever it replaces
  // the rows.
  if (name_order_.size() == rows_.size()) return name_order_;
  // The first eight bytes of each name as one number sort most names alone, a byte at a time
  // from the last (a byte every name shares costs nothing); only names that share all eight
  // are compared whole. Ties keep the walk's order.
  const std::size_t count = rows_.size();
  std::vector<std::uint64_t> prefix(count);
  // One count per byte, all filled in a single pass over the names: moving rows about later does
  // not change how often a byte value occurs.
  std::array<std::array<std::uint32_t, 256>, 8> starts{};
  for (std::size_t i = 0; i < count; ++i) {
    const std::string& name = rows_[i].program;
    // The first character lands in the highest byte and short names are filled with zeros, so "AB"
    // becomes 0x4142000000000000 and sorts before "ABC". Bytes are taken unsigned, which agrees
    // with the string comparison used on the ties below.
    std::uint64_t p = 0;
    for (std::size_t b = 0; b < 8; ++b)
      p = p << 8 | (b < name.size() ? static_cast<unsigned char>(name[b]) : 0U);
    prefix[i] = p;
    for (std::size_t d = 0; d < 8; ++d) ++starts[d][(p >> (8 * d)) & 0xFF];
  }
  std::vector<std::uint32_t> order(count);
  std::iota(order.begin(), order.end(), 0U);
  std::vector<std::uint64_t> prefix_moved(count);
  std::vector<std::uint32_t> order_moved(count);
  for (std::size_t d = 0; d < 8; ++d) {
    std::array<std::uint32_t, 256>& at = starts[d];
    // One value counted for all rows means they share this byte, and the pass would move nothing.
    if (std::find(at.begin(), at.end(), count) != at.end()) continue;
    std::uint32_t sum = 0;
    // Turns counts into starting positions: 2, 0, 3 become 0, 2, 2.
    for (std::uint32_t& n : at) sum += std::exchange(n, sum);
    // Rows are placed in the order the last pass left them. That is what lets the lower bytes'
    // order survive under the higher ones, and equal names stay in the walk's order.
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint32_t to = at[(prefix[i] >> (8 * d)) & 0xFF]++;
      prefix_moved[to] = prefix[i];
      order_moved[to] = order[i];
    }
    // The result is always back in `prefix` and `order`, however many passes were skipped.
    prefix.swap(prefix_moved);
    order.swap(order_moved);
  }
  for (std::size_t run = 0; run < count;) {
    std::size_t end = run + 1;
    while (end < count && prefix[end] == prefix[run]) ++end;
    // "PROGRAM1.EXE" and "PROGRAM1.COM" share their first eight bytes, so only here does COM come
    // first.
    if (end - run > 1)
      std::stable_sort(
          order.begin() + static_cast<std::ptrdiff_t>(run),
          order.begin() + static_cast<std::ptrdiff_t>(end),
          [this](std::uint32_t a, std::uint32_t b) { return rows_[a].program < rows_[b].program; });
    run = end;
  }
  name_order_ = std::move(order);
  return name_order_;
}

// The steps depend on their order: the rows are filtered in the walk's or the names' order, sorted
// by level or status, reversed, and only then is the selection found again.
void browse_list::rebuild() {
  constexpr std::uint32_t none = UINT32_MAX;
  // Taken before shown_ is cleared, and as an index into rows_, since the position in shown_ is
  // about to change.
  const std::uint32_t kept = shown_.empty() ? none : shown_[selected_];
  shown_.clear();
  if (order_ == sort_order::name) {
    // The rows are met in their own order, the names' order only through the flags.
    std::vector<bool> passing(rows_.size());
    for (std::uint32_t i = 0; i < rows_.size(); ++i) passing[i] = passes(rows_[i], filter_);
    for (const std::uint32_t i : name_order())
      if (passing[i]) shown_.push_back(i);
  } else {
    for (std::uint32_t i = 0; i < rows_.size(); ++i)
      if (passes(rows_[i], filter_)) shown_.push_back(i);
  }
  if (order_ == sort_order::level || order_ == sort_order::status) {
    const auto key = [this](std::uint32_t i) {
      const browse_row& r = rows_[i];
      if (order_ == sort_order::status) return status_rank(r);
      return has_level(r) ? int{r.facts.level} : level_rank_beyond(r);
    };
    // shown_ is still in the walk's order here, so rows of equal level or status stay in it.
    sort_by_small_key(shown_, key);
  }
  // Reversing the finished list turns the ties round as well.
  if (reversed_) std::reverse(shown_.begin(), shown_.end());
  // Where the selection goes when its row is filtered out: the same position, or the last one.
  // From position 4 with three rows left it goes to 2.
  std::size_t position = std::min(selected_, shown_.empty() ? 0 : shown_.size() - 1);
  if (kept != none) {
    const auto found = std::find(shown_.begin(), shown_.end(), kept);
    if (found != shown_.end()) position = static_cast<std::size_t>(found - shown_.begin());
  }
  selected_ = position;
  keep_in_view();
}

void browse_list::keep_in_view() {
  const auto height = static_cast<std::size_t>(height_);
  if (shown_.empty()) {
    selected_ = top_ = 0;
    return;
  }
  // move_to passes its position on unchecked, so this is where one past the end is brought back to
  // the last row.
  selected_ = std::min(selected_, shown_.size() - 1);
  if (selected_ < top_) top_ = selected_;
  // Moves the view just far enough: with height 10 and top 0, selecting 12 makes the top 3 and
  // shows 3 to 12.
  if (selected_ >= top_ + height) top_ = selected_ + 1 - height;
  // No empty lines below the last row while there are rows above the view.
  if (shown_.size() >= height)
    top_ = std::min(top_, shown_.size() - height);
  else
    top_ = 0;
}

void browse_list::move_by(long delta) {
  if (shown_.empty()) return;
  const long last = static_cast<long>(shown_.size()) - 1;
  // Worked out in signed numbers, so that moving up from the first row stops at 0 rather than
  // wrapping.
  move_to(static_cast<std::size_t>(std::clamp(static_cast<long>(selected_) + delta, 0L, last)));
}

void browse_list::move_to(std::size_t position) {
  selected_ = position;
  keep_in_view();
}

void browse_list::scroll_by(long delta) {
  if (shown_.empty()) return;
  // The furthest top that still fills the view, or 0 when all rows fit.
  const long most = std::max(0L, static_cast<long>(shown_.size()) - height_);
  top_ = static_cast<std::size_t>(std::clamp(static_cast<long>(top_) + delta, 0L, most));
  // The selection is pulled along to the nearest edge; otherwise keep_in_view would scroll
  // straight back to it. With height 10, top and selection at 0 and enough rows, a delta of 3 puts
  // both at 3.
  selected_ = std::clamp(selected_, top_, top_ + static_cast<std::size_t>(height_) - 1);
  keep_in_view();
}

bool browse_list::select_line(int line) {
  const std::size_t position = top_ + static_cast<std::size_t>(line);
  // A negative line has wrapped in `position`, but is refused here before that is used.
  if (line < 0 || line >= height_ || position >= shown_.size()) return false;
  selected_ = position;
  return true;
}

bool browse_list::select_program(std::string_view program) {
  for (std::size_t p = 0; p < shown_.size(); ++p) {
    if (rows_[shown_[p]].program == program) {
      move_to(p);
      return true;
    }
  }
  return false;
}

bool browse_list::find(std::string_view text, way towards, start from,
                       const std::function<void(browse_row&)>& look) {
  const std::size_t count = shown_.size();
  if (count == 0) return false;
  const bool forward = towards == way::forward;
  // The last step, `count`, comes round to the selection itself, so a lone match there is still
  // found. From position 3 of 5 going forward, the rows met are 4, 0, 1, 2, 3.
  for (std::size_t step = from == start::at_selection ? 0 : 1; step <= count; ++step) {
    const std::size_t position =
        forward ? (selected_ + step) % count : (selected_ + count * 2 - step) % count;
    browse_row& row = rows_[shown_[position]];
    // `look` may fill in the row, but must not replace the rows or rebuild the list: the reference
    // and the count are held across the call.
    if (look) look(row);
    if (row_matches(row, text)) {
      move_to(position);
      return true;
    }
  }
  return false;
}

// `row` is an index into rows(), not a position in shown(). marked_ is a running count, so a mark
// set directly on a row would leave it wrong.
void browse_list::toggle_mark(std::uint32_t row) {
  browse_row& r = rows_[row];
  r.marked = !r.marked;
  marked_ = r.marked ? marked_ + 1 : marked_ - 1;
}

void browse_list::clear_marks() {
  // Rows the filter hides lose their marks too.
  for (browse_row& r : rows_) r.marked = false;
  marked_ = 0;
}

std::size_t browse_list::mark_matches(std::string_view text) {
  std::size_t matched = 0;
  for (std::uint32_t i : shown_) {
    // An empty text is let through here because row_matches would refuse it. Rows are compared as
    // they stand; unlike find, nothing is read first.
    if (!text.empty() && !row_matches(rows_[i], text)) continue;
    // Counted before the test for an old mark: with three matches, one marked already, the result
    // is 3 while marked_ grows by 2.
    ++matched;
    if (rows_[i].marked) continue;
    rows_[i].marked = true;
    ++marked_;
  }
  return matched;
}

}  // namespace quintavo
