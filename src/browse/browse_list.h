// SPDX-License-Identifier: GPL-3.0-or-later
// The list of the browse screen without the screen: the rows in one order, those the filter
// lets through, the selection and the first row in view, the search's matches, the marks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "browse/browse_row.h"

namespace quintavo {

enum class sort_order : std::uint8_t { walk, name, level, status };
sort_order next_sort(sort_order order);
std::string_view sort_name(sort_order order);

// What the filter line holds: "absent" (or "no record"), "problems", "level N", a DOS wildcard
// on the name (a text with '*' or '?', as --set takes names), or a text that a program's name
// or comment holds, ignoring case.
struct row_filter {
  enum class kind : std::uint8_t { none, absent, problems, level, name_mask, text };
  kind what = kind::none;
  std::int16_t level = 0;
  std::string text;
};
row_filter parse_filter(std::string_view typed);
bool passes(const browse_row& row, const row_filter& filter);

// Where `part` first stands in `text`, ignoring the case of ASCII letters; npos when nowhere.
std::size_t find_ignoring_case(std::string_view text, std::string_view part);

// Whether a typed text is a DOS wildcard on the name: it holds '*' or '?'.
bool is_name_mask(std::string_view text);

// The search: a DOS wildcard the program's name matches, or a text its name or comment holds,
// ignoring case.
bool row_matches(const browse_row& row, std::string_view wanted);

class browse_list {
 public:
  explicit browse_list(std::vector<browse_row> rows);

  std::vector<browse_row>& rows() noexcept { return rows_; }
  const std::vector<browse_row>& rows() const noexcept { return rows_; }
  // Indices into rows(), in the order shown, of those the filter lets through.
  const std::vector<std::uint32_t>& shown() const noexcept { return shown_; }
  std::size_t selected() const noexcept { return selected_; }  // a position in shown()
  std::size_t top() const noexcept { return top_; }
  // The selected row, when any is shown.
  browse_row* selected_row();

  // The programs as the directory holds them now, in the walk's order: a row kept (its record,
  // its mark) for each name it had, a new row unread for each new name; the selection stays on
  // its program, or where it was when that is gone; a name given twice is one row. False when
  // the names were the same.
  bool follow_programs(const std::vector<std::string>& names);

  void set_view_height(int rows);
  int view_height() const noexcept { return height_; }

  sort_order order() const noexcept { return order_; }
  const row_filter& filter() const noexcept { return filter_; }
  // Both keep the selected row selected when it is still shown, else the nearest position.
  // A new order is shown forward; reversed, the present order is shown from its end.
  void set_order(sort_order order);
  bool reversed() const noexcept { return reversed_; }
  void set_reversed(bool reversed);
  // The filter and the order applied again to rows whose records changed: a row that no longer
  // passes goes, and the selection with it to the row after.
  void apply_again() { rebuild(); }
  void set_filter(row_filter filter);
  // Whether what the filter lets through or the order shown changes as records are read.
  bool depends_on_reads() const noexcept;

  void move_by(long delta);
  void move_to(std::size_t position);
  // The view by `delta` rows, the selection kept inside it (the wheel).
  void scroll_by(long delta);
  // Selects the row at `line` of the view (0 the first); false when no row is there.
  bool select_line(int line);
  // Selects the row of `program` where it is shown; false, the selection kept, where it is not.
  bool select_program(std::string_view program);

  // The next (or previous) match after the selection, wrapping; from the selection itself when
  // `from` is at_selection. False, and the selection kept, when nothing matches. `look` meets
  // each row before it is compared (the screen reads a record not read yet), so a match near
  // the selection costs only the rows up to it.
  enum class way : std::uint8_t { forward, backward };
  enum class start : std::uint8_t { at_selection, after_selection };
  bool find(std::string_view text, way towards, start from,
            const std::function<void(browse_row&)>& look = {});

  std::size_t marked() const noexcept { return marked_; }
  void toggle_mark(std::uint32_t row);
  void clear_marks();
  // Marks every shown row that matches, or every shown row when `text` is empty; how many
  // rows that is, those marked before among them.
  std::size_t mark_matches(std::string_view text);

 private:
  void rebuild();
  void keep_in_view();
  // Every row's index in the order of the names, ties in the walk's; made once for the names.
  const std::vector<std::uint32_t>& name_order();

  std::vector<browse_row> rows_;
  std::vector<std::uint32_t> shown_;
  std::vector<std::uint32_t> name_order_;
  std::size_t selected_ = 0;
  std::size_t top_ = 0;
  int height_ = 1;
  sort_order order_ = sort_order::walk;
  bool reversed_ = false;
  row_filter filter_;
  std::size_t marked_ = 0;
};

}  // namespace quintavo
